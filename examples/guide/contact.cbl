*> contact.cbl - a contact form's message, sent as a text mail (free format).
*> Answers /cobapp?ProID=GUIDE&prog=contact&message=Hello: writes a mail job next
*> to its page file and names it with SENDMAIL. The message is what the visitor
*> typed, so it goes into the MEMO through CGW-TEXT-ESCAPE (cgwtext.cpy): a line
*> such as <BCC EMAIL='x@example.com'> arrives as text and adds no recipient.
IDENTIFICATION DIVISION.
PROGRAM-ID. contact.
ENVIRONMENT DIVISION.
INPUT-OUTPUT SECTION.
FILE-CONTROL.
    SELECT PAGE-FILE ASSIGN TO DYNAMIC WS-PAGE-PATH
        ORGANIZATION LINE SEQUENTIAL.
    SELECT JOB-FILE ASSIGN TO DYNAMIC WS-JOB-PATH
        ORGANIZATION LINE SEQUENTIAL.
DATA DIVISION.
FILE SECTION.
FD PAGE-FILE.
01 PAGE-LINE                PIC X(1024).
FD JOB-FILE.
01 JOB-LINE                 PIC X(2100).
WORKING-STORAGE SECTION.
01 WS-PAGE-PATH             PIC X(256).
01 WS-JOB-PATH              PIC X(270).
COPY cgwtext.
LINKAGE SECTION.
*> The fields of <program name="contact">: message X(500). A line break the
*> visitor typed arrives as the four characters \r\n, which the MEMO turns
*> back into a line break.
01 WEB-RECORD.
    05 WEB-MESSAGE          PIC X(500).
COPY cgwgnu.
PROCEDURE DIVISION USING WEB-RECORD CGW-REPORT-PATH.
    MOVE CGW-REPORT-PATH TO WS-PAGE-PATH
    MOVE SPACES TO WS-JOB-PATH
    STRING FUNCTION TRIM(CGW-REPORT-PATH) ".job"
        DELIMITED BY SIZE INTO WS-JOB-PATH
    OPEN OUTPUT JOB-FILE
    MOVE "<FROM NAME='Guide' EMAIL='guide@tessaly.example'>" TO JOB-LINE
    WRITE JOB-LINE
    MOVE "<TO EMAIL='office@tessaly.example'>" TO JOB-LINE
    WRITE JOB-LINE
    MOVE "<SUBJECT CONTENT='From the contact form'>" TO JOB-LINE
    WRITE JOB-LINE
    MOVE "<MEMO>" TO JOB-LINE
    WRITE JOB-LINE
    MOVE WEB-MESSAGE TO CGW-TEXT
    PERFORM CGW-TEXT-ESCAPE
    MOVE CGW-TEXT-OUT(1:CGW-TEXT-LEN) TO JOB-LINE
    WRITE JOB-LINE
    MOVE "<ENDMEMO>" TO JOB-LINE
    WRITE JOB-LINE
    CLOSE JOB-FILE
    OPEN OUTPUT PAGE-FILE
    MOVE SPACES TO PAGE-LINE
    STRING '<@ SENDMAIL "' FUNCTION TRIM(WS-JOB-PATH) '" @>'
        DELIMITED BY SIZE INTO PAGE-LINE
    WRITE PAGE-LINE
    MOVE "<p>Thank you: your message is on its way.</p>" TO PAGE-LINE
    WRITE PAGE-LINE
    CLOSE PAGE-FILE
    GOBACK.

COPY cgwtextp.
