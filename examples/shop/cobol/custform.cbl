*> custform - writes the customer form page for custedit and custsave.
*>
*> The page is templates/custedit.htm. Its two drop-down lists are filled by
*> COMBO commands (the cities of data/cities.dat and the three categories);
*> the customer's values are sent with DATAFORM commands, and the page's
*> script /js/cob_utils.js puts them into the form's fields by name when the
*> page has loaded: text boxes, the text area, the selected option of each
*> list and the check box. custsave calls it again with the values the user
*> posted when they cannot be saved, so nothing has to be typed twice.
*>
*> CALL "custform" USING customer-record title message user-name report-path
IDENTIFICATION DIVISION.
PROGRAM-ID. custform.
ENVIRONMENT DIVISION.
INPUT-OUTPUT SECTION.
FILE-CONTROL.
    SELECT PAGE-FILE ASSIGN TO DYNAMIC WS-PAGE-PATH
        ORGANIZATION LINE SEQUENTIAL.
    SELECT CITY-FILE ASSIGN TO "data/cities.dat"
        ORGANIZATION LINE SEQUENTIAL
        FILE STATUS IS WS-CITY-STATUS.
DATA DIVISION.
FILE SECTION.
FD PAGE-FILE.
01 PAGE-LINE                   PIC X(1500).
FD CITY-FILE.
COPY shopcity.
WORKING-STORAGE SECTION.
01 WS-PAGE-PATH                PIC X(256).
01 WS-CITY-STATUS              PIC XX.
01 WS-LINE                     PIC X(1500).
01 WS-NAME                     PIC X(20).
01 WS-VALUE                    PIC X(200).
01 HT-TEXT                     PIC X(200).
01 HT-HTML                     PIC X(1200).
01 WS-LIMIT-EDIT               PIC Z(6)9.99.
LINKAGE SECTION.
COPY shopcust.
01 CF-TITLE                    PIC X(60).
01 CF-MESSAGE                  PIC X(200).
01 CF-USERNAME                 PIC X(40).
01 CF-REPORT-PATH              PIC X(256).
PROCEDURE DIVISION USING CUST-REC CF-TITLE CF-MESSAGE CF-USERNAME
                         CF-REPORT-PATH.
MAIN-PARAGRAPH.
    MOVE CF-REPORT-PATH TO WS-PAGE-PATH
    OPEN OUTPUT PAGE-FILE
    MOVE '<@ TEMPLATE "templates/custedit.htm" @>' TO WS-LINE
    PERFORM WRITE-LINE
    PERFORM PUT-TEXTS
    PERFORM PUT-CITY-OPTIONS
    PERFORM PUT-CATEGORY-OPTIONS
    PERFORM PUT-FORM-VALUES
    CLOSE PAGE-FILE
    GOBACK.

PUT-TEXTS.
    MOVE "USER" TO WS-NAME
    IF CF-USERNAME = SPACES
        MOVE "guest" TO WS-VALUE
    ELSE
        MOVE CF-USERNAME TO WS-VALUE
    END-IF
    PERFORM PUT-VAR
    MOVE "TITLE" TO WS-NAME
    MOVE CF-TITLE TO WS-VALUE
    PERFORM PUT-VAR
    IF CF-MESSAGE NOT = SPACES
        MOVE "MESSAGE" TO WS-NAME
        MOVE CF-MESSAGE TO WS-VALUE
        PERFORM PUT-VAR
    END-IF.

*> COMBO list "text" "value" selected: one option of the list named in the
*> template's <select name="city">. None is selected here: the DATAFORM value
*> CITY chooses the option in the browser.
PUT-CITY-OPTIONS.
    OPEN INPUT CITY-FILE
    PERFORM UNTIL WS-CITY-STATUS NOT = "00"
        READ CITY-FILE
            NOT AT END
                MOVE SPACES TO WS-LINE
                STRING '<@ COMBO CITY "' FUNCTION TRIM(CITY-NAME) '" "'
                       CITY-CODE '" N @>'
                    DELIMITED BY SIZE INTO WS-LINE
                PERFORM WRITE-LINE
        END-READ
    END-PERFORM
    CLOSE CITY-FILE.

PUT-CATEGORY-OPTIONS.
    MOVE '<@ COMBO CATEGORY "Retail" "R" N @>' TO WS-LINE
    PERFORM WRITE-LINE
    MOVE '<@ COMBO CATEGORY "Wholesale" "W" N @>' TO WS-LINE
    PERFORM WRITE-LINE
    MOVE '<@ COMBO CATEGORY "VIP" "V" N @>' TO WS-LINE
    PERFORM WRITE-LINE.

*> DATAFORM FIELD = "value": the form field of that name gets the value.
PUT-FORM-VALUES.
    MOVE "ID" TO WS-NAME
    MOVE CUST-ID TO WS-VALUE
    PERFORM PUT-DATAFORM
    MOVE "NAME" TO WS-NAME
    MOVE CUST-NAME TO WS-VALUE
    PERFORM PUT-DATAFORM
    MOVE "EMAIL" TO WS-NAME
    MOVE CUST-EMAIL TO WS-VALUE
    PERFORM PUT-DATAFORM
    MOVE "CITY" TO WS-NAME
    MOVE CUST-CITY TO WS-VALUE
    PERFORM PUT-DATAFORM
    MOVE "CATEGORY" TO WS-NAME
    MOVE CUST-CATEGORY TO WS-VALUE
    PERFORM PUT-DATAFORM
    MOVE "ACTIVE" TO WS-NAME
    MOVE CUST-ACTIVE TO WS-VALUE
    PERFORM PUT-DATAFORM
    MOVE "LIMIT" TO WS-NAME
    MOVE CUST-LIMIT TO WS-LIMIT-EDIT
    MOVE WS-LIMIT-EDIT TO WS-VALUE
    PERFORM PUT-DATAFORM
    MOVE "NOTES" TO WS-NAME
    MOVE CUST-NOTES TO WS-VALUE
    PERFORM PUT-DATAFORM.

*> A blank value is left out: the field then keeps what the template has.
PUT-DATAFORM.
    IF WS-VALUE NOT = SPACES
        MOVE SPACES TO WS-LINE
        STRING "<@ DATAFORM " FUNCTION TRIM(WS-NAME) ' = "'
               FUNCTION TRIM(WS-VALUE) '" @>'
            DELIMITED BY SIZE INTO WS-LINE
        PERFORM WRITE-LINE
    END-IF.

PUT-VAR.
    MOVE WS-VALUE TO HT-TEXT
    CALL "htmltext" USING HT-TEXT HT-HTML
    MOVE SPACES TO WS-LINE
    STRING "<@ VAR " FUNCTION TRIM(WS-NAME) ' = "'
           FUNCTION TRIM(HT-HTML) '" @>'
        DELIMITED BY SIZE INTO WS-LINE
    PERFORM WRITE-LINE.

WRITE-LINE.
    WRITE PAGE-LINE FROM WS-LINE
    MOVE SPACES TO WS-LINE.
