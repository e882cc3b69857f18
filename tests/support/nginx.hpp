// The sandbox's own nginx for tests and benchmarks: its configuration, starting and stopping it,
// and asking it for a page.
//
// Everything here works on the fixed paths the sandbox owns (/etc/nginx, /run/nginx.pid,
// /var/log/nginx), so it is for sandboxed programs only.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::support {

// The main configuration: one worker, the pid in /run/nginx.pid, and the sites of each tenant
// directory below /etc/nginx/conf.d.
inline constexpr const char* kNginxMain = R"(user www-data;
worker_processes 1;
pid /run/nginx.pid;
error_log /var/log/nginx/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  include /etc/nginx/conf.d/*/*.conf;
}
)";

// A site file: a server on 127.0.0.1:port answering every request with 200 and body.
std::string NginxSite(int port, std::string_view body);

// Stops nginx and leaves a fresh set-up: /etc/nginx holding only kNginxMain and an empty
// conf.d/t1, no logs, and a PATH that finds nginx.
void ResetNginx();

// The pid of the master from its pid file; 0 when there is none.
int NginxMasterPid();

// Workers of any generation, the ones still finishing after a reload included; -1 when the
// process table cannot be read.
int NginxWorkerCount();

// Starts nginx and waits (bounded) until its master has written the pid file and a worker runs:
// discovery needs the worker. Failures are test failures.
void StartNginx();

// Asks the master to quit, waits (bounded) until it is gone and removes the pid file.
void StopNginx();

// The body of GET / on 127.0.0.1:port with the given Host; "" when nothing answers.
std::string HttpGet(int port, std::string_view host = "x");

// A reload returns before the new workers serve; waits (bounded) until port answers body.
bool ServesWithin(int port, std::string_view body);

} // namespace ostrel::support
