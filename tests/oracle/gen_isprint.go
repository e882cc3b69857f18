//go:build ignore

// Prints the ranges of non-ASCII runes that Go's strconv.IsPrint accepts, as C++ initialisers for
// the table in lib/base/quote.cpp. Run with: go run gen_isprint.go
package main

import (
	"fmt"
	"strconv"
	"strings"
	"unicode"
)

func main() {
	var ranges [][2]rune
	start := rune(-1)
	for r := rune(0x80); r <= unicode.MaxRune+1; r++ {
		p := r <= unicode.MaxRune && strconv.IsPrint(r)
		if p && start < 0 {
			start = r
		} else if !p && start >= 0 {
			ranges = append(ranges, [2]rune{start, r - 1})
			start = -1
		}
	}
	fmt.Printf("// %d ranges, Unicode %s\n", len(ranges), unicode.Version)
	var line strings.Builder
	for _, rg := range ranges {
		item := fmt.Sprintf("{0x%X, 0x%X}, ", rg[0], rg[1])
		if line.Len()+len(item) > 98 {
			fmt.Println(strings.TrimRight(line.String(), " "))
			line.Reset()
		}
		if line.Len() == 0 {
			line.WriteString("    ")
		}
		line.WriteString(item)
	}
	fmt.Println(strings.TrimRight(line.String(), " "))
}
