{{- $vhost := . -}}
{{- $nm := lower $vhost.Name -}}
{{- $doms := $vhost.GetFqdns -}}
{{- $alogs := $vhost.GetALogStrs -}}
{{- $elogs := $vhost.GetELogStrs -}}
server {
  # NGINX < 1.25
  listen 192.0.2.10:443 ssl http2;
  listen [2001:db8::10]:443 ssl http2;

  # NGINX >= 1.25
  #listen 192.0.2.10:443 ssl;
  #listen [2001:db8::10]:443 ssl;
  #http2 on;

  server_name {{if $doms}}"{{join "\" \"" $doms}}"{{else}}"{{$nm}}"{{end}};

  # Modsec
  set $ostrelsite "{{$nm}}";
  include /etc/nginx/conf.d/{{$vhost.Tenant.Name}}/.modsec.inc;

  # access logs
{{- range $alogs}}
  access_log {{.}};
{{- else}}
  access_log off;
{{- end}}

  # error logs
{{- range $elogs}}
  error_log {{.}};
{{- else}}
  error_log /dev/null;
{{- end}}

  ssl_certificate /etc/nginx/tls/crt/wildcard.pem;
  ssl_certificate_key /etc/nginx/tls/key/wildcard.pem;
  include /etc/nginx/includes/tls.inc;
  include /etc/nginx/includes/tls_cfg_med.inc;

  root /usr/share/nginx/html;
  index index.php index.html index.htm;

  location / {
    proxy_pass {{$vhost.Target}};
    include /etc/nginx/includes/rev_proxy.inc;
    include /etc/nginx/includes/rev_proxy_xhdrs.inc;
    include /etc/nginx/includes/rev_proxy_websockets.inc;
  }
}
