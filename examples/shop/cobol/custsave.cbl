*> custsave - saves the customer form.
*>
*> The form of custedit posts here (POST /shop/custsave). The values are
*> checked, and so is the code the user typed from the captcha picture: the
*> picture's request (tools=imagesec&field=CAPTCHA) stored the right code in
*> the session, and the session hands it to this program as the field
*> captcha. When something is wrong the form comes back, filled with what was
*> posted, with a message. Otherwise the customer is written to
*> data/customers.dat, the browser is told in a cookie which customer it
*> saved last, and it is sent on to the list (a redirection).
IDENTIFICATION DIVISION.
PROGRAM-ID. custsave.
ENVIRONMENT DIVISION.
INPUT-OUTPUT SECTION.
FILE-CONTROL.
    SELECT PAGE-FILE ASSIGN TO DYNAMIC WS-PAGE-PATH
        ORGANIZATION LINE SEQUENTIAL.
    SELECT CUST-FILE ASSIGN TO "data/customers.dat"
        ORGANIZATION LINE SEQUENTIAL
        FILE STATUS IS WS-CUST-STATUS.
    SELECT NEW-FILE ASSIGN TO "data/customers.new"
        ORGANIZATION LINE SEQUENTIAL
        FILE STATUS IS WS-NEW-STATUS.
    SELECT CITY-FILE ASSIGN TO "data/cities.dat"
        ORGANIZATION LINE SEQUENTIAL
        FILE STATUS IS WS-CITY-STATUS.
DATA DIVISION.
FILE SECTION.
FD PAGE-FILE.
01 PAGE-LINE                   PIC X(1500).
FD CUST-FILE.
COPY shopcust.
FD NEW-FILE.
01 NEW-REC                     PIC X(149).
FD CITY-FILE.
COPY shopcity.
WORKING-STORAGE SECTION.
01 WS-PAGE-PATH                PIC X(256).
01 WS-CUST-STATUS              PIC XX.
01 WS-NEW-STATUS               PIC XX.
01 WS-CITY-STATUS              PIC XX.
01 WS-LINE                     PIC X(1500).
COPY shopcust REPLACING LEADING ==CUST-== BY ==FORM-==.
01 WS-TITLE                    PIC X(60).
01 WS-MESSAGE                  PIC X(200).
01 WS-CITY-OK                  PIC X.
01 WS-COUNT                    PIC 9(4) COMP-5.
*> The whole file is read into this table, changed, and written back.
01 WS-CUSTOMERS.
   05 WS-CUST-COUNT            PIC 9(4) COMP-5 VALUE 0.
   05 WS-CUST-ENTRY            PIC X(149) OCCURS 1000 TIMES.
01 WS-I                        PIC 9(4) COMP-5.
01 WS-READ-TO-END              PIC X VALUE "N".
01 WS-AT                       PIC 9(4) COMP-5 VALUE 0.
01 WS-LAST-NUMBER              PIC 9(4) VALUE 0.
01 WS-NEXT-ID.
   05 FILLER                   PIC X VALUE "C".
   05 WS-NEXT-NUMBER           PIC 9(4).
01 WS-DATA-NAME                PIC X(40) VALUE "data/customers.dat".
01 WS-TEMP-NAME                PIC X(40) VALUE "data/customers.new".
LINKAGE SECTION.
*> The fields of program custsave in xml/SHOP.xml, in the same order: the
*> first eight have the layout of a customer record.
01 WEB-RECORD.
   05 WEB-CUSTOMER             PIC X(149).
*>    The code the user typed, and the one the captcha picture showed.
   05 WEB-CODE                 PIC X(10).
   05 WEB-CAPTCHA              PIC X(20).
   05 WEB-USERNAME             PIC X(40).
COPY cgwgnu.
PROCEDURE DIVISION USING WEB-RECORD CGW-REPORT-PATH.
MAIN-PARAGRAPH.
    MOVE CGW-REPORT-PATH TO WS-PAGE-PATH
    MOVE WEB-CUSTOMER TO FORM-REC
    MOVE SPACES TO WS-MESSAGE
    *> Values go back to the browser between double quotes (DATAFORM), so a
    *> double quote typed in a field is kept as a single one.
    INSPECT FORM-REC REPLACING ALL '"' BY "'"
    IF FORM-ACTIVE NOT = "Y"
        MOVE "N" TO FORM-ACTIVE
    END-IF
    PERFORM CHECK-VALUES
    IF WS-MESSAGE = SPACES
        PERFORM CHECK-CAPTCHA
    END-IF
    IF WS-MESSAGE = SPACES
        PERFORM SAVE-CUSTOMER
    END-IF
    IF WS-MESSAGE = SPACES
        PERFORM ANSWER-SAVED
    ELSE
        PERFORM ANSWER-FORM-AGAIN
    END-IF
    MOVE 0 TO RETURN-CODE
    GOBACK.

CHECK-VALUES.
    PERFORM CHECK-CITY
    EVALUATE TRUE
        WHEN FORM-NAME = SPACES
            MOVE "Please type the customer's name." TO WS-MESSAGE
        WHEN WS-CITY-OK NOT = "Y"
            MOVE "Please choose a city from the list." TO WS-MESSAGE
        WHEN FORM-CATEGORY NOT = "R" AND NOT = "W" AND NOT = "V"
            MOVE "Please choose a category from the list." TO WS-MESSAGE
        WHEN OTHER
            MOVE 0 TO WS-COUNT
            INSPECT FORM-EMAIL TALLYING WS-COUNT FOR ALL "@"
            IF FORM-EMAIL NOT = SPACES AND WS-COUNT NOT = 1
                MOVE "The e-mail address does not look right."
                    TO WS-MESSAGE
            END-IF
    END-EVALUATE.

CHECK-CITY.
    MOVE "N" TO WS-CITY-OK
    OPEN INPUT CITY-FILE
    PERFORM UNTIL WS-CITY-STATUS NOT = "00" OR WS-CITY-OK = "Y"
        READ CITY-FILE
            NOT AT END
                IF CITY-CODE = FORM-CITY AND FORM-CITY NOT = SPACES
                    MOVE "Y" TO WS-CITY-OK
                END-IF
        END-READ
    END-PERFORM
    CLOSE CITY-FILE.

*> The session's code is five letters or digits. A comma means the name
*> captcha came more than once (the server joins repeated values with
*> commas), from somewhere else than the session: refused.
CHECK-CAPTCHA.
    MOVE 0 TO WS-COUNT
    INSPECT WEB-CAPTCHA TALLYING WS-COUNT FOR ALL ","
    IF WS-COUNT NOT = 0
       OR WEB-CAPTCHA(5:1) = SPACE OR WEB-CAPTCHA(6:) NOT = SPACES
       OR FUNCTION UPPER-CASE(FUNCTION TRIM(WEB-CODE)) NOT = WEB-CAPTCHA
        MOVE "The code does not match the picture; please type the new code."
            TO WS-MESSAGE
    END-IF.

SAVE-CUSTOMER.
    PERFORM LOAD-CUSTOMERS
    IF WS-READ-TO-END NOT = "Y"
        MOVE "The customer file cannot be read." TO WS-MESSAGE
        EXIT PARAGRAPH
    END-IF
    IF WS-AT = 0
        IF WS-CUST-COUNT = 1000
            MOVE "The customer file is full." TO WS-MESSAGE
            EXIT PARAGRAPH
        END-IF
        *> A new customer: the next number after the highest one in use.
        ADD 1 TO WS-CUST-COUNT
        MOVE WS-CUST-COUNT TO WS-AT
        COMPUTE WS-NEXT-NUMBER = WS-LAST-NUMBER + 1
        MOVE WS-NEXT-ID TO FORM-ID
    END-IF
    MOVE FORM-REC TO WS-CUST-ENTRY(WS-AT)
    PERFORM WRITE-CUSTOMERS.

LOAD-CUSTOMERS.
    OPEN INPUT CUST-FILE
    PERFORM UNTIL WS-CUST-STATUS NOT = "00"
        READ CUST-FILE
            NOT AT END
                IF WS-CUST-COUNT < 1000
                    ADD 1 TO WS-CUST-COUNT
                    MOVE CUST-REC TO WS-CUST-ENTRY(WS-CUST-COUNT)
                    IF FORM-ID NOT = SPACES AND CUST-ID = FORM-ID
                        MOVE WS-CUST-COUNT TO WS-AT
                    END-IF
                    IF CUST-ID(2:4) IS NUMERIC
                       AND CUST-ID(2:4) > WS-LAST-NUMBER
                        MOVE CUST-ID(2:4) TO WS-LAST-NUMBER
                    END-IF
                END-IF
        END-READ
    END-PERFORM
    IF WS-CUST-STATUS = "10"
        MOVE "Y" TO WS-READ-TO-END
    END-IF
    CLOSE CUST-FILE.

*> Written to a new file first and then renamed over the old one, so a
*> reader never sees half a file. (Two saves at the same moment would still
*> race; a bigger application would keep its customers in an indexed file.)
WRITE-CUSTOMERS.
    OPEN OUTPUT NEW-FILE
    PERFORM VARYING WS-I FROM 1 BY 1
            UNTIL WS-I > WS-CUST-COUNT OR WS-NEW-STATUS NOT = "00"
        WRITE NEW-REC FROM WS-CUST-ENTRY(WS-I)
    END-PERFORM
    IF WS-NEW-STATUS = "00"
        CLOSE NEW-FILE
    END-IF
    IF WS-NEW-STATUS NOT = "00"
        MOVE "The customer file cannot be written." TO WS-MESSAGE
        EXIT PARAGRAPH
    END-IF
    CALL "CBL_RENAME_FILE" USING WS-TEMP-NAME WS-DATA-NAME
    IF RETURN-CODE NOT = 0
        MOVE "The customer file cannot be replaced." TO WS-MESSAGE
    END-IF.

*> The answer to a successful save: the code is used up, the browser keeps
*> the customer's code for 30 days in the cookie LASTSAVED (expiry written
*> as 4 digits of days and 4 of minutes), and the first plain line sends the
*> browser on to the list.
ANSWER-SAVED.
    OPEN OUTPUT PAGE-FILE
    MOVE '<@ SESSION SAVE CAPTCHA = "USED" @>' TO WS-LINE
    PERFORM WRITE-LINE
    STRING '<@ COOKIE SAVE LASTSAVED = "' FORM-ID '" EXPIRES = 00300000 @>'
        DELIMITED BY SIZE INTO WS-LINE
    PERFORM WRITE-LINE
    STRING "LOCATION: /shop/custlist?saved=" FORM-ID
        DELIMITED BY SIZE INTO WS-LINE
    PERFORM WRITE-LINE
    CLOSE PAGE-FILE.

ANSWER-FORM-AGAIN.
    IF FORM-ID = SPACES
        MOVE "New customer" TO WS-TITLE
    ELSE
        STRING "Customer " FORM-ID DELIMITED BY SIZE INTO WS-TITLE
    END-IF
    CALL "custform" USING FORM-REC WS-TITLE WS-MESSAGE WEB-USERNAME
                          CGW-REPORT-PATH.

WRITE-LINE.
    WRITE PAGE-LINE FROM WS-LINE
    MOVE SPACES TO WS-LINE.
