*> The five fields of the benchmark page, in the order the project file lists them.
   05 BENCH-NAME            PIC X(30).
   05 BENCH-CITY            PIC X(20).
   05 BENCH-CODE            PIC X(10).
   05 BENCH-QTY             PIC 9(5)V99.
   05 BENCH-NOTE            PIC X(40).
