*> cups.cbl - a program whose fields are published from its source (free format).
*> The marker comment before WEB-RECORD names the record the program receives;
*> tessaly_cobimport (or a POST to /cobdev) writes its fields into xml/GUIDE.xml.
IDENTIFICATION DIVISION.
PROGRAM-ID. cups.
ENVIRONMENT DIVISION.
INPUT-OUTPUT SECTION.
FILE-CONTROL.
    SELECT PAGE-FILE ASSIGN TO DYNAMIC WS-PAGE-PATH
        ORGANIZATION LINE SEQUENTIAL.
DATA DIVISION.
FILE SECTION.
FD PAGE-FILE.
01 PAGE-LINE                PIC X(1024).
WORKING-STORAGE SECTION.
01 WS-PAGE-PATH             PIC X(256).
01 WS-SIZE                  PIC X(6).
01 WS-QTY                   PIC ZZ9.
LINKAGE SECTION.
*> *<TESSALY-DATA PREFIX = "WEB-">
01 WEB-RECORD.
    05 WEB-SIZE             PIC X.
    05 WEB-QTY              PIC 9(3).
COPY cgwgnu.
PROCEDURE DIVISION USING WEB-RECORD CGW-REPORT-PATH.
    MOVE CGW-REPORT-PATH TO WS-PAGE-PATH
    OPEN OUTPUT PAGE-FILE
    *> Only known sizes are named: what the browser sent is never written as it is.
    EVALUATE WEB-SIZE
        WHEN "S" MOVE "small" TO WS-SIZE
        WHEN "L" MOVE "large" TO WS-SIZE
        WHEN OTHER MOVE "medium" TO WS-SIZE
    END-EVALUATE
    MOVE WEB-QTY TO WS-QTY
    MOVE SPACES TO PAGE-LINE
    STRING "<p>" FUNCTION TRIM(WS-QTY) " " FUNCTION TRIM(WS-SIZE) " cups</p>"
        DELIMITED BY SIZE INTO PAGE-LINE
    WRITE PAGE-LINE
    CLOSE PAGE-FILE
    GOBACK.
