*> Working storage of the page logic: the line being built and its figures.
01 BENCH-LINE               PIC X(200).
01 BENCH-ROW                PIC 9(2) COMP-5.
01 BENCH-ROW-EDIT           PIC Z9.
01 BENCH-AMOUNT             PIC 9(7)V99.
01 BENCH-TOTAL              PIC 9(8)V99.
01 BENCH-AMOUNT-EDIT        PIC Z,ZZZ,ZZ9.99.
01 BENCH-TOTAL-EDIT         PIC ZZ,ZZZ,ZZ9.99.
