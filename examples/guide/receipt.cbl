*> receipt.cbl - a report the server turns into a PDF (free format).
*> Answers /cobpdf?ProID=GUIDE&prog=receipt&name=Ann. The name the browser sent
*> goes into the report through CGW-TEXT-ESCAPE (cgwtext.cpy), which doubles
*> every "<": a name such as <b>Ann prints as written, never as a command.
IDENTIFICATION DIVISION.
PROGRAM-ID. receipt.
ENVIRONMENT DIVISION.
INPUT-OUTPUT SECTION.
FILE-CONTROL.
    SELECT REPORT-FILE ASSIGN TO DYNAMIC WS-REPORT-PATH
        ORGANIZATION LINE SEQUENTIAL.
DATA DIVISION.
FILE SECTION.
FD REPORT-FILE.
01 REPORT-LINE              PIC X(2100).
WORKING-STORAGE SECTION.
01 WS-REPORT-PATH           PIC X(256).
COPY cgwtext.
LINKAGE SECTION.
*> The fields of <program name="receipt">: name X(30).
01 WEB-RECORD.
    05 WEB-NAME             PIC X(30).
COPY cgwgnu.
PROCEDURE DIVISION USING WEB-RECORD CGW-REPORT-PATH.
    MOVE CGW-REPORT-PATH TO WS-REPORT-PATH
    OPEN OUTPUT REPORT-FILE
    MOVE '<PAGE SIZE=A4>' TO REPORT-LINE
    WRITE REPORT-LINE
    MOVE '<DETAIL>' TO REPORT-LINE
    WRITE REPORT-LINE
    MOVE '<FONT SIZE=14><B>Receipt</B>' TO REPORT-LINE
    WRITE REPORT-LINE
    MOVE '<FONT SIZE=10>' TO REPORT-LINE
    WRITE REPORT-LINE
    *> What the browser sent: escaped, and last on its line.
    MOVE WEB-NAME TO CGW-TEXT
    PERFORM CGW-TEXT-ESCAPE
    MOVE SPACES TO REPORT-LINE
    STRING 'For: ' CGW-TEXT-OUT(1:CGW-TEXT-LEN)
        DELIMITED BY SIZE INTO REPORT-LINE
    WRITE REPORT-LINE
    CLOSE REPORT-FILE
    GOBACK.

COPY cgwtextp.
