      * hello.cbl - the guide's first program (fixed format).
      * Answers /cobapp?ProID=GUIDE&prog=hello&name=Ann with a page
      * that greets the name the browser sent.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. hello.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT PAGE-FILE ASSIGN TO DYNAMIC WS-PAGE-PATH
               ORGANIZATION LINE SEQUENTIAL.
       DATA DIVISION.
       FILE SECTION.
       FD  PAGE-FILE.
       01  PAGE-LINE               PIC X(1024).
       WORKING-STORAGE SECTION.
       01  WS-PAGE-PATH            PIC X(256).
       01  WS-SAFE                 PIC X(180).
       01  WS-IN                   PIC 9(4) COMP-5.
       01  WS-OUT                  PIC 9(4) COMP-5.
       LINKAGE SECTION.
      * The fields of <program name="hello"> in xml/GUIDE.xml, in order.
       01  WEB-RECORD.
           05  WEB-NAME            PIC X(30).
       COPY cgwgnu.
       PROCEDURE DIVISION USING WEB-RECORD CGW-REPORT-PATH.
           MOVE CGW-REPORT-PATH TO WS-PAGE-PATH
           OPEN OUTPUT PAGE-FILE
           MOVE "<html><body>" TO PAGE-LINE
           WRITE PAGE-LINE
           IF WEB-NAME = SPACES
               MOVE "<p>Hello! Who are you?</p>" TO PAGE-LINE
           ELSE
               PERFORM MAKE-SAFE
               MOVE SPACES TO PAGE-LINE
               STRING "<p>Hello, " WS-SAFE(1:WS-OUT - 1) "!</p>"
                   DELIMITED BY SIZE INTO PAGE-LINE
           END-IF
           WRITE PAGE-LINE
           MOVE "</body></html>" TO PAGE-LINE
           WRITE PAGE-LINE
           CLOSE PAGE-FILE
           GOBACK.

      * What the browser sent may hold HTML: & < > " become entities.
       MAKE-SAFE.
           MOVE SPACES TO WS-SAFE
           MOVE 1 TO WS-OUT
           PERFORM VARYING WS-IN FROM 1 BY 1
                   UNTIL WS-IN > FUNCTION LENGTH(FUNCTION TRIM(
                         WEB-NAME TRAILING))
               EVALUATE WEB-NAME(WS-IN:1)
                   WHEN "&"
                       MOVE "&amp;" TO WS-SAFE(WS-OUT:5)
                       ADD 5 TO WS-OUT
                   WHEN "<"
                       MOVE "&lt;" TO WS-SAFE(WS-OUT:4)
                       ADD 4 TO WS-OUT
                   WHEN ">"
                       MOVE "&gt;" TO WS-SAFE(WS-OUT:4)
                       ADD 4 TO WS-OUT
                   WHEN '"'
                       MOVE "&quot;" TO WS-SAFE(WS-OUT:6)
                       ADD 6 TO WS-OUT
                   WHEN OTHER
                       MOVE WEB-NAME(WS-IN:1) TO WS-SAFE(WS-OUT:1)
                       ADD 1 TO WS-OUT
               END-EVALUATE
           END-PERFORM.
