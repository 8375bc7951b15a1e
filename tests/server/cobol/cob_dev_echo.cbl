      * Published through /cobdev by the developer-interface test:
      * the page shows every field of the record as the program got
      * it, brackets around the full width, so a field that starts
      * one position off shows at once.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. devecho.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT PAGE-FILE ASSIGN TO DYNAMIC WS-PATH
               ORGANIZATION LINE SEQUENTIAL.
       DATA DIVISION.
       FILE SECTION.
       FD PAGE-FILE.
       01 PAGE-LINE                  PIC X(200).
       WORKING-STORAGE SECTION.
       01 WS-PATH                    PIC X(256).
       01 WS-AMOUNT-EDIT             PIC -(6)9.99.
       LINKAGE SECTION.
      *<TESSALY-DATA PREFIX = "DEV-">
       01 DEV-RECORD.
          05 DEV-CUSTOMER            PIC X(30).
          05 DEV-AMOUNT              PIC S9(5)V99
                                     SIGN TRAILING SEPARATE.
          05 DEV-ADDRESS.
             COPY "cob_dev_addr.cpy".
          05 DEV-COUNT               PIC 9(3).
          05 DEV-NOTE                PIC X(20).
       COPY cgwgnu.
       PROCEDURE DIVISION USING DEV-RECORD CGW-REPORT-PATH.
           MOVE CGW-REPORT-PATH TO WS-PATH
           OPEN OUTPUT PAGE-FILE
           MOVE DEV-AMOUNT TO WS-AMOUNT-EDIT
           MOVE SPACES TO PAGE-LINE
           STRING "CUSTOMER=[" DEV-CUSTOMER "]"
               DELIMITED BY SIZE INTO PAGE-LINE
           WRITE PAGE-LINE
           MOVE SPACES TO PAGE-LINE
           STRING "AMOUNT=[" WS-AMOUNT-EDIT "]"
               DELIMITED BY SIZE INTO PAGE-LINE
           WRITE PAGE-LINE
           MOVE SPACES TO PAGE-LINE
           STRING "STREET=[" DEV-STREET "] ZIP=[" DEV-ZIP "]"
               DELIMITED BY SIZE INTO PAGE-LINE
           WRITE PAGE-LINE
           MOVE SPACES TO PAGE-LINE
           STRING "COUNT=[" DEV-COUNT "] NOTE=[" DEV-NOTE "]"
               DELIMITED BY SIZE INTO PAGE-LINE
           WRITE PAGE-LINE
           CLOSE PAGE-FILE
           MOVE 0 TO RETURN-CODE
           GOBACK.
