#!/usr/bin/env python3
"""Writes a column report of about N pages for the report benchmark.

make_report.py PAGES TAGGED.lis PLAIN.txt

TAGGED holds the report language: a header with a title, a footer with the page
number, six columns with titles, totals and two stripes, 50 rows a page. PLAIN holds
the same rows as plain text lines (what enscript gets), with a form feed a page.
"""
import sys

ROWS_PER_PAGE = 50


def main():
    pages, tagged_path, plain_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    head = [
        "<PAGE SIZE=LETTER>",
        "<MARGIN LEFT=0.5 RIGHT=0.5 TOP=0.5 BOTTOM=0.5>",
        "<HEADER BGCOLOR=\"#E8E8F0\">",
        "<FONT SIZE=14><B><CENTER>Customer account balances</CENTER></B><FONT SIZE=10>",
        "</HEADER>",
        "<FOOTER>",
        "<RIGHT>$PAGE(Page)</RIGHT>",
        "</FOOTER>",
        "<DEFCOL 1 LEFT=0 WIDTH=0.8 TITLE=\"Number\">",
        "<DEFCOL 2 LEFT=0.9 WIDTH=2.2 TITLE=\"Customer\">",
        "<DEFCOL 3 LEFT=3.2 WIDTH=1.2 TITLE=\"City\">",
        "<DEFCOL 4 LEFT=4.5 WIDTH=0.9 TITLE=\"Orders\" ALIGN=RIGHT TOTAL=ORDERS>",
        "<DEFCOL 5 LEFT=5.5 WIDTH=1.0 TITLE=\"Amount\" ALIGN=RIGHT TOTAL=AMOUNT>",
        "<DEFCOL 6 LEFT=6.6 WIDTH=0.9 TITLE=\"Balance\" ALIGN=RIGHT TOTAL=BALANCE>",
        "<SET COLUMN BGCOLOR=\"#F0F0F0\">",
        "<SET COLUMN BGCOLOR=white>",
        "<DETAIL>",
    ]
    cities = ["Madrid", "Lisboa", "Paris", "Roma", "Berlin", "Wien", "Praha"]
    with open(tagged_path, "w", newline="\r\n") as tagged, open(plain_path, "w") as plain:
        tagged.write("\n".join(head) + "\n")
        row = 0
        for page in range(pages):
            for _ in range(ROWS_PER_PAGE):
                row += 1
                cells = [
                    "%06d" % row,
                    "Customer number %d" % row,
                    cities[row % len(cities)],
                    str(row % 97),
                    "%d.%02d" % (row * 7 % 10000, row % 100),
                    "%d.%02d" % (row * 3 % 5000, row * 7 % 100),
                ]
                tagged.write("".join("<COL %d>%s" % (i + 1, c) for i, c in enumerate(cells)) + "\n")
                plain.write("%-8s %-28s %-12s %6s %10s %10s\n" % tuple(cells))
            tagged.write("<NEWPAGE>\n")
            plain.write("\f")
        tagged.write("Totals <COL 4>%ORDERS%<COL 5>%AMOUNT%<COL 6>%BALANCE%\n")


if __name__ == "__main__":
    main()
