// Reference side of the differential test: prints, for every case of a corpus, what Go's own
// net/url, time and strconv make of it, one normalised line per case (or per operation). The C++
// side (oracle_test.cpp) prints the same lines from Ostrel's libraries and compares.
//
// Usage: oracle url|duration|quote CORPUS
//
// Corpus lines: "#" starts a comment; empty lines are skipped; a line starting with a double quote
// is a Go string literal (for empty text, control bytes, invalid UTF-8, trailing spaces); any
// other line is the case verbatim.
package main

import (
	"bufio"
	"fmt"
	"net"
	"net/url"
	"os"
	"strconv"
	"strings"
	"time"
)

func readCorpus(path string) ([]string, error) {
	f, err := os.Open(path)
	if err != nil {
		return nil, err
	}
	defer f.Close()
	var cases []string
	sc := bufio.NewScanner(f)
	sc.Buffer(make([]byte, 1<<16), 1<<20)
	for n := 1; sc.Scan(); n++ {
		line := sc.Text()
		switch {
		case line == "" || strings.HasPrefix(line, "#"):
			continue
		case strings.HasPrefix(line, `"`):
			s, err := strconv.Unquote(line)
			if err != nil {
				return nil, fmt.Errorf("%s:%d: %v", path, n, err)
			}
			cases = append(cases, s)
		default:
			cases = append(cases, line)
		}
	}
	return cases, sc.Err()
}

func userText(u *url.Userinfo) string {
	if u == nil {
		return "nil"
	}
	pw, set := u.Password()
	return fmt.Sprintf("%q:%q:%v", u.Username(), pw, set)
}

func urlFields(u *url.URL) string {
	var b strings.Builder
	fmt.Fprintf(&b, "scheme=%q opaque=%q user=%s host=%q path=%q rawpath=%q omithost=%v",
		u.Scheme, u.Opaque, userText(u.User), u.Host, u.Path, u.RawPath, u.OmitHost)
	fmt.Fprintf(&b, " forcequery=%v rawquery=%q frag=%q rawfrag=%q", u.ForceQuery, u.RawQuery,
		u.Fragment, u.RawFragment)
	s := u.String()
	fmt.Fprintf(&b, " string=%q hostname=%q port=%q escpath=%q escfrag=%q requri=%q isabs=%v",
		s, u.Hostname(), u.Port(), u.EscapedPath(), u.EscapedFragment(), u.RequestURI(), u.IsAbs())
	q, qerr := url.ParseQuery(u.RawQuery)
	fmt.Fprintf(&b, " query=%q queryerr=%q", u.Query().Encode(), errText(qerr))
	if len(q) != len(u.Query()) {
		b.WriteString(" QUERY-MISMATCH")
	}
	// Printing a parsed URL and parsing the text again must give the same text.
	if r, err := url.Parse(s); err != nil {
		fmt.Fprintf(&b, " reparse=error:%q", err.Error())
	} else if r.String() != s {
		fmt.Fprintf(&b, " reparse=%q", r.String())
	} else {
		b.WriteString(" reparse=same")
	}
	return b.String()
}

func errText(err error) string {
	if err == nil {
		return ""
	}
	return err.Error()
}

func urlLines(s string) {
	if u, err := url.Parse(s); err != nil {
		fmt.Printf("P %q err=%q\n", s, err.Error())
	} else {
		fmt.Printf("P %q %s\n", s, urlFields(u))
	}
	if u, err := url.ParseRequestURI(s); err != nil {
		fmt.Printf("R %q err=%q\n", s, err.Error())
	} else {
		fmt.Printf("R %q %s\n", s, urlFields(u))
	}
	qu, qerr := url.QueryUnescape(s)
	pu, perr := url.PathUnescape(s)
	fmt.Printf("E %q qesc=%q pesc=%q qunesc=%q qerr=%q punesc=%q perr=%q join=%q\n", s,
		url.QueryEscape(s), url.PathEscape(s), qu, errText(qerr), pu, errText(perr),
		net.JoinHostPort(s, "80"))
}

func durationLine(s string) {
	d, err := time.ParseDuration(s)
	if err != nil {
		fmt.Printf("D %q err=%q\n", s, err.Error())
		return
	}
	fmt.Printf("D %q ns=%d string=%q h=%.17g m=%.17g s=%.17g ms=%d us=%d abs=%d", s,
		int64(d), d.String(), d.Hours(), d.Minutes(), d.Seconds(), d.Milliseconds(),
		d.Microseconds(), int64(d.Abs()))
	for _, m := range []time.Duration{0, 7, time.Millisecond, time.Second, time.Hour, 1 << 62} {
		fmt.Printf(" r%d=%d t%d=%d", int64(m), int64(d.Round(m)), int64(m), int64(d.Truncate(m)))
	}
	if r, err := time.ParseDuration(d.String()); err != nil || r != d {
		fmt.Printf(" REPARSE-MISMATCH")
	}
	fmt.Println()
}

func main() {
	if len(os.Args) != 3 {
		fmt.Fprintln(os.Stderr, "usage: oracle url|duration|quote CORPUS")
		os.Exit(2)
	}
	cases, err := readCorpus(os.Args[2])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	for _, s := range cases {
		switch os.Args[1] {
		case "url":
			urlLines(s)
		case "duration":
			durationLine(s)
		case "quote":
			fmt.Printf("Q %q\n", s)
		default:
			fmt.Fprintln(os.Stderr, "unknown mode", os.Args[1])
			os.Exit(2)
		}
	}
}
