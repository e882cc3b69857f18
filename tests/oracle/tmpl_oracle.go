// The Go side of the template differential test and benchmark.
//
//	tmpl_oracle FILE...            renders every case of the corpus files, one JSON line per case
//	tmpl_oracle -bench TPL N       times parse and execute of the site template TPL on the site
//	                               record below, N executions, and prints "parse_ns exec_ns"
//
// A corpus file holds cases:
//
//	=== name
//	--- data            (optional; JSON, decoded into interface{}; absent means nil data)
//	{"a": 1}
//	--- template        (the text up to the next "--- " or "=== " line, its last newline dropped)
//	{{.a}}
//	--- shape REGEX     (optional; output compared by full match of REGEX, not by equality)
//	--- known           (optional; a mismatch the C++ side counts separately)
//
// Lines starting with "#" before the first case are comments.
package main

import (
	"bufio"
	"bytes"
	"encoding/json"
	"fmt"
	"os"
	"strconv"
	"strings"
	"text/template"
	"time"

	library "github.com/Masterminds/sprig"
)

type result struct {
	Name string `json:"name"`
	Out  []byte `json:"out"`
	Err  []byte `json:"err"`
	Fail bool   `json:"fail"`
}

type corpusCase struct {
	name    string
	data    string
	hasData bool
	text    string
}

func readCases(path string) ([]corpusCase, error) {
	raw, err := os.ReadFile(path)
	if err != nil {
		return nil, err
	}
	var cases []corpusCase
	var cur *corpusCase
	section := ""
	var body []string
	flush := func() {
		if cur == nil {
			return
		}
		text := strings.Join(body, "\n")
		switch section {
		case "data":
			cur.data = text
			cur.hasData = true
		case "template":
			cur.text = text
		}
		body = nil
		section = ""
	}
	for _, line := range strings.Split(string(raw), "\n") {
		switch {
		case strings.HasPrefix(line, "=== "):
			flush()
			if cur != nil {
				cases = append(cases, *cur)
			}
			cur = &corpusCase{name: strings.TrimSpace(line[4:])}
		case cur != nil && strings.HasPrefix(line, "--- "):
			flush()
			fields := strings.Fields(line[4:])
			if len(fields) > 0 && (fields[0] == "data" || fields[0] == "template") {
				section = fields[0]
			}
		default:
			if section != "" {
				body = append(body, line)
			}
		}
	}
	flush()
	if cur != nil {
		cases = append(cases, *cur)
	}
	// The file's final newline belongs to no section.
	if n := len(cases); n > 0 && strings.HasSuffix(string(raw), "\n") {
		cases[n-1].text = strings.TrimSuffix(cases[n-1].text, "\n")
	}
	return cases, nil
}

func run(c corpusCase) (res result) {
	res.Name = c.name
	defer func() {
		if r := recover(); r != nil {
			res.Fail = true
			res.Err = []byte(fmt.Sprintf("panic: %v", r))
		}
	}()
	var data interface{}
	if c.hasData && strings.TrimSpace(c.data) != "" {
		if err := json.Unmarshal([]byte(c.data), &data); err != nil {
			res.Fail = true
			res.Err = []byte("bad case data: " + err.Error())
			return
		}
	}
	t, err := template.New("t").Funcs(library.TxtFuncMap()).Parse(c.text)
	if err != nil {
		res.Fail = true
		res.Err = []byte(err.Error())
		return
	}
	var buf bytes.Buffer
	err = t.Execute(&buf, data)
	res.Out = buf.Bytes()
	if err != nil {
		res.Fail = true
		res.Err = []byte(err.Error())
	}
	return
}

// The site record of the benchmark; the C++ benchmark builds the same one.
type benchTenant struct{ Name string }

type benchSite struct {
	Name   string
	Tenant benchTenant
	Target string
	fqdns  []string
	alogs  []string
	elogs  []string
}

func (s *benchSite) GetFqdns() []string    { return s.fqdns }
func (s *benchSite) GetALogStrs() []string { return s.alogs }
func (s *benchSite) GetELogStrs() []string { return s.elogs }

func benchData() *benchSite {
	return &benchSite{
		Name:   "Shop-Frontend",
		Tenant: benchTenant{Name: "Acme"},
		Target: "http://10.1.2.3:8080/app/",
		fqdns:  []string{"shop.example.com", "www.shop.example.com", "shop.example.net"},
		alogs:  []string{"/var/log/ostrel/acme/shop.access.log combined", "syslog:server=unix:/dev/log"},
		elogs:  []string{"/var/log/ostrel/acme/shop.error.log warn"},
	}
}

func bench(path string, n int) error {
	raw, err := os.ReadFile(path)
	if err != nil {
		return err
	}
	funcs := library.TxtFuncMap()
	const parses = 2000
	start := time.Now()
	var t *template.Template
	for i := 0; i < parses; i++ {
		t, err = template.New("default").Funcs(funcs).Parse(string(raw))
		if err != nil {
			return err
		}
	}
	parseNs := time.Since(start).Nanoseconds() / parses
	data := benchData()
	var buf bytes.Buffer
	if err := t.Execute(&buf, data); err != nil {
		return err
	}
	start = time.Now()
	for i := 0; i < n; i++ {
		buf.Reset()
		if err := t.Execute(&buf, data); err != nil {
			return err
		}
	}
	execNs := time.Since(start).Nanoseconds() / int64(n)
	fmt.Printf("%d %d %d\n", parseNs, execNs, buf.Len())
	return nil
}

func main() {
	if len(os.Args) == 4 && os.Args[1] == "-bench" {
		n, err := strconv.Atoi(os.Args[3])
		if err == nil {
			err = bench(os.Args[2], n)
		}
		if err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(1)
		}
		return
	}
	w := bufio.NewWriter(os.Stdout)
	defer w.Flush()
	enc := json.NewEncoder(w)
	for _, path := range os.Args[1:] {
		cases, err := readCases(path)
		if err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(1)
		}
		for _, c := range cases {
			if err := enc.Encode(run(c)); err != nil {
				fmt.Fprintln(os.Stderr, err)
				os.Exit(1)
			}
		}
	}
}
