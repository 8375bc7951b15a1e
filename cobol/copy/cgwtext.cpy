      *> cgwtext.cpy - the fields of CGW-TEXT-ESCAPE (COPY cgwtextp.).
      *> The report generator and the mail sender take a "<" for the
      *> start of a command, and "<<" for one "<" of the text. Before a
      *> text that a visitor may have typed goes into a report line or a
      *> line of a mail job's MEMO, copy it with CGW-TEXT-ESCAPE, which
      *> doubles every "<":
      *>     MOVE CUST-NAME TO CGW-TEXT
      *>     PERFORM CGW-TEXT-ESCAPE
      *>     STRING '<COL 2>' CGW-TEXT-OUT(1:CGW-TEXT-LEN) ...
      *> Put COPY cgwtext. in the WORKING-STORAGE SECTION and
      *> COPY cgwtextp. after the last paragraph of the program.
      *> Trailing spaces are not copied; CGW-TEXT-LEN is at least 1.
       01  CGW-TEXT                    PIC X(1000).
       01  CGW-TEXT-OUT                PIC X(2000).
       01  CGW-TEXT-LEN                PIC 9(4) COMP-5.
       01  CGW-TEXT-IN                 PIC 9(4) COMP-5.
       01  CGW-TEXT-END                PIC 9(4) COMP-5.
