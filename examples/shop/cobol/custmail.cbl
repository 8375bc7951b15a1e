*> custmail - mails a customer the details the shop keeps for them.
*>
*> Request:  /shop/custmail/C0002     (the route gives the field id)
*> The program writes a mail job next to its page file (the same name with
*> ".job" added) and names it with SENDMAIL; the server then starts the mail
*> sender on it and does not wait. The mail is HTML, made from
*> templates/custmail.htm: one BLOCK FIELD row per detail, the notes as a
*> MEMO, and the shop's logo sent inside the mail. The page tells the user
*> that the mail is on its way.
IDENTIFICATION DIVISION.
PROGRAM-ID. custmail.
ENVIRONMENT DIVISION.
INPUT-OUTPUT SECTION.
FILE-CONTROL.
    SELECT CUST-FILE ASSIGN TO "data/customers.dat"
        ORGANIZATION LINE SEQUENTIAL
        FILE STATUS IS WS-CUST-STATUS.
    SELECT JOB-FILE ASSIGN TO DYNAMIC WS-JOB-PATH
        ORGANIZATION LINE SEQUENTIAL.
    SELECT PAGE-FILE ASSIGN TO DYNAMIC WS-PAGE-PATH
        ORGANIZATION LINE SEQUENTIAL.
DATA DIVISION.
FILE SECTION.
FD CUST-FILE.
COPY shopcust.
FD JOB-FILE.
01 JOB-LINE                    PIC X(1400).
FD PAGE-FILE.
01 PAGE-LINE                   PIC X(1400).
WORKING-STORAGE SECTION.
01 WS-CUST-STATUS              PIC XX.
01 WS-FOUND                    PIC X VALUE "N".
COPY shopcust REPLACING LEADING ==CUST-== BY ==MAIL-==.
01 WS-JOB-PATH                 PIC X(270).
01 WS-PAGE-PATH                PIC X(256).
01 WS-LINE                     PIC X(1400).
01 WS-LIMIT-EDIT               PIC Z,ZZZ,ZZ9.99.
01 WS-LABEL                    PIC X(20).
01 WS-NAME-PLAIN               PIC X(30).
01 WS-NAME-HTML                PIC X(1200).
01 WS-EMAIL-HTML               PIC X(1200).
01 HT-TEXT                     PIC X(200).
01 HT-HTML                     PIC X(1200).
LINKAGE SECTION.
*> The fields of program custmail in xml/SHOP.xml, in the same order.
01 WEB-RECORD.
   05 WEB-ID                   PIC X(5).
   05 WEB-USERNAME             PIC X(40).
COPY cgwgnu.
PROCEDURE DIVISION USING WEB-RECORD CGW-REPORT-PATH.
MAIN-PARAGRAPH.
    MOVE CGW-REPORT-PATH TO WS-PAGE-PATH
    IF WEB-ID NOT = SPACES
        PERFORM FIND-CUSTOMER
    END-IF
    OPEN OUTPUT PAGE-FILE
    MOVE '<@ TEMPLATE "templates/custmailed.htm" @>' TO PAGE-LINE
    WRITE PAGE-LINE
    IF WS-FOUND = "Y" AND MAIL-EMAIL NOT = SPACES
        MOVE MAIL-NAME TO HT-TEXT
        CALL "htmltext" USING HT-TEXT HT-HTML
        MOVE HT-HTML TO WS-NAME-HTML
        *> The name in the mail's header is plain text.
        MOVE MAIL-NAME TO WS-NAME-PLAIN
        INSPECT WS-NAME-PLAIN REPLACING ALL '"' BY "'" ALL ">" BY ")"
            ALL "<" BY "("
        MOVE MAIL-EMAIL TO HT-TEXT
        CALL "htmltext" USING HT-TEXT HT-HTML
        MOVE HT-HTML TO WS-EMAIL-HTML
        PERFORM WRITE-JOB
        STRING '<@ SENDMAIL "' FUNCTION TRIM(WS-JOB-PATH) '" @>'
            DELIMITED BY SIZE INTO PAGE-LINE
        WRITE PAGE-LINE
        MOVE SPACES TO WS-LINE
        STRING "A mail with the details of " FUNCTION TRIM(WS-NAME-HTML)
               " is on its way to " FUNCTION TRIM(WS-EMAIL-HTML) "."
            DELIMITED BY SIZE INTO WS-LINE
    ELSE
        MOVE SPACES TO WS-LINE
        MOVE WEB-ID TO HT-TEXT
        CALL "htmltext" USING HT-TEXT HT-HTML
        STRING "There is no customer " FUNCTION TRIM(HT-HTML)
               " with an e-mail address; no mail was sent."
            DELIMITED BY SIZE INTO WS-LINE
    END-IF
    MOVE SPACES TO PAGE-LINE
    STRING '<@ VAR MESSAGE = "' FUNCTION TRIM(WS-LINE) '" @>'
        DELIMITED BY SIZE INTO PAGE-LINE
    WRITE PAGE-LINE
    CLOSE PAGE-FILE
    MOVE 0 TO RETURN-CODE
    GOBACK.

FIND-CUSTOMER.
    OPEN INPUT CUST-FILE
    PERFORM UNTIL WS-CUST-STATUS NOT = "00" OR WS-FOUND = "Y"
        READ CUST-FILE
            NOT AT END
                IF CUST-ID = WEB-ID
                    MOVE CUST-REC TO MAIL-REC
                    MOVE "Y" TO WS-FOUND
                END-IF
        END-READ
    END-PERFORM
    CLOSE CUST-FILE.

*> The job's values go between double quotes and a command ends at the
*> line's first ">": the HTML-escaped texts hold neither, and the plain
*> name has them replaced. The mail is HTML, so its texts (the notes in the
*> MEMO too) are written as HTML entities: they hold no "<" at all, and so
*> no line of theirs is a mail job command. A text mail would write its
*> MEMO lines through CGW-TEXT-ESCAPE (cgwtext.cpy) instead.
WRITE-JOB.
    MOVE SPACES TO WS-JOB-PATH
    STRING FUNCTION TRIM(CGW-REPORT-PATH) ".job"
        DELIMITED BY SIZE INTO WS-JOB-PATH
    OPEN OUTPUT JOB-FILE
    MOVE "# Customer details mail, written by custmail" TO JOB-LINE
    WRITE JOB-LINE
    MOVE '<FROM NAME="Tessaly demo shop" EMAIL="shop@tessaly.example">'
        TO JOB-LINE
    WRITE JOB-LINE
    MOVE SPACES TO JOB-LINE
    STRING '<TO NAME="' FUNCTION TRIM(WS-NAME-PLAIN) '" EMAIL="'
           FUNCTION TRIM(MAIL-EMAIL) '">'
        DELIMITED BY SIZE INTO JOB-LINE
    WRITE JOB-LINE
    MOVE SPACES TO JOB-LINE
    STRING '<SUBJECT CONTENT="Your details at the demo shop ('
           MAIL-ID ')">'
        DELIMITED BY SIZE INTO JOB-LINE
    WRITE JOB-LINE
    MOVE "<EMAIL TYPE=HTML>" TO JOB-LINE
    WRITE JOB-LINE
    MOVE '<TEMPLATE FILE="templates/custmail.htm">' TO JOB-LINE
    WRITE JOB-LINE
    MOVE SPACES TO JOB-LINE
    STRING '<VAR NAME = "' FUNCTION TRIM(WS-NAME-HTML) '">'
        DELIMITED BY SIZE INTO JOB-LINE
    WRITE JOB-LINE
    *> One table row per detail: set LABEL and VALUE, then paste the block.
    MOVE "Customer code" TO WS-LABEL
    MOVE MAIL-ID TO HT-TEXT
    PERFORM WRITE-FIELD-ROW
    MOVE "City" TO WS-LABEL
    MOVE MAIL-CITY TO HT-TEXT
    PERFORM WRITE-FIELD-ROW
    MOVE "E-mail" TO WS-LABEL
    MOVE MAIL-EMAIL TO HT-TEXT
    PERFORM WRITE-FIELD-ROW
    MOVE MAIL-LIMIT TO WS-LIMIT-EDIT
    MOVE "Credit limit" TO WS-LABEL
    MOVE FUNCTION TRIM(WS-LIMIT-EDIT) TO HT-TEXT
    PERFORM WRITE-FIELD-ROW
    *> The notes as free text: every line between MEMO and ENDMEMO.
    MOVE "<MEMO NOTES>" TO JOB-LINE
    WRITE JOB-LINE
    MOVE MAIL-NOTES TO HT-TEXT
    CALL "htmltext" USING HT-TEXT HT-HTML
    MOVE HT-HTML TO JOB-LINE
    WRITE JOB-LINE
    MOVE "<ENDMEMO>" TO JOB-LINE
    WRITE JOB-LINE
    CLOSE JOB-FILE.

WRITE-FIELD-ROW.
    CALL "htmltext" USING HT-TEXT HT-HTML
    MOVE SPACES TO JOB-LINE
    STRING '<VAR LABEL = "' FUNCTION TRIM(WS-LABEL) '">'
        DELIMITED BY SIZE INTO JOB-LINE
    WRITE JOB-LINE
    MOVE SPACES TO JOB-LINE
    STRING '<VAR VALUE = "' FUNCTION TRIM(HT-HTML) '">'
        DELIMITED BY SIZE INTO JOB-LINE
    WRITE JOB-LINE
    MOVE "<BLOCK FIELD FIELDS>" TO JOB-LINE
    WRITE JOB-LINE.
