*> custlist - the customer list of the demo shop.
*>
*> Reads data/customers.dat and fills the template templates/custlist.htm:
*> for every customer it sets the row's variables (VAR) and pastes one more
*> copy of the template's block ROW at the paste point ROWS (BLOCK), so the
*> table grows row by row in file order. It also shows
*>   - the user's name, a session value stored by the program welcome;
*>   - the last customer saved on this browser, a cookie set by custsave;
*>   - the customer just saved, named in the address custsave redirected to.
*>
*> Request:  /shop/custlist   (or /cobapp?ProID=SHOP&prog=custlist)
IDENTIFICATION DIVISION.
PROGRAM-ID. custlist.
ENVIRONMENT DIVISION.
INPUT-OUTPUT SECTION.
FILE-CONTROL.
    SELECT PAGE-FILE ASSIGN TO DYNAMIC WS-PAGE-PATH
        ORGANIZATION LINE SEQUENTIAL.
    SELECT CUST-FILE ASSIGN TO "data/customers.dat"
        ORGANIZATION LINE SEQUENTIAL
        FILE STATUS IS WS-CUST-STATUS.
    SELECT CITY-FILE ASSIGN TO "data/cities.dat"
        ORGANIZATION LINE SEQUENTIAL
        FILE STATUS IS WS-CITY-STATUS.
DATA DIVISION.
FILE SECTION.
FD PAGE-FILE.
01 PAGE-LINE                   PIC X(1500).
FD CUST-FILE.
COPY shopcust.
FD CITY-FILE.
COPY shopcity.
WORKING-STORAGE SECTION.
01 WS-PAGE-PATH                PIC X(256).
01 WS-CUST-STATUS              PIC XX.
01 WS-CITY-STATUS              PIC XX.
01 WS-LINE                     PIC X(1500).
*> A template variable to set: PUT-VAR writes the value as text,
*> PUT-HTML-VAR writes WS-HTML-VALUE as markup.
01 WS-VAR-NAME                 PIC X(20).
01 WS-VAR-VALUE                PIC X(200).
01 WS-HTML-VALUE               PIC X(1400).
01 HT-TEXT                     PIC X(200).
01 HT-HTML                     PIC X(1200).
01 WS-CITIES.
   05 WS-CITY-COUNT            PIC 9(3) COMP-5 VALUE 0.
   05 WS-CITY OCCURS 50 TIMES.
      10 WS-CITY-CODE          PIC X(3).
      10 WS-CITY-NAME          PIC X(20).
01 WS-I                        PIC 9(3) COMP-5.
01 WS-CUST-COUNT               PIC 9(4) VALUE 0.
01 WS-COUNT-EDIT               PIC Z,ZZ9.
01 WS-LIMIT-EDIT               PIC Z,ZZZ,ZZ9.99.
LINKAGE SECTION.
*> The fields of program custlist in xml/SHOP.xml, in the same order.
01 WEB-RECORD.
   05 WEB-USERNAME             PIC X(40).
   05 WEB-LASTSAVED            PIC X(5).
   05 WEB-SAVED                PIC X(5).
COPY cgwgnu.
PROCEDURE DIVISION USING WEB-RECORD CGW-REPORT-PATH.
MAIN-PARAGRAPH.
    MOVE CGW-REPORT-PATH TO WS-PAGE-PATH
    OPEN OUTPUT PAGE-FILE
    MOVE '<@ TEMPLATE "templates/custlist.htm" @>' TO WS-LINE
    PERFORM WRITE-LINE
    PERFORM SHOW-USER
    PERFORM LOAD-CITIES
    PERFORM LIST-CUSTOMERS
    PERFORM SHOW-NOTES
    CLOSE PAGE-FILE
    MOVE 0 TO RETURN-CODE
    GOBACK.

SHOW-USER.
    MOVE "USER" TO WS-VAR-NAME
    IF WEB-USERNAME = SPACES
        MOVE "guest" TO WS-VAR-VALUE
    ELSE
        MOVE WEB-USERNAME TO WS-VAR-VALUE
    END-IF
    PERFORM PUT-VAR.

LOAD-CITIES.
    OPEN INPUT CITY-FILE
    PERFORM UNTIL WS-CITY-STATUS NOT = "00" OR WS-CITY-COUNT = 50
        READ CITY-FILE
            NOT AT END
                ADD 1 TO WS-CITY-COUNT
                MOVE CITY-CODE TO WS-CITY-CODE(WS-CITY-COUNT)
                MOVE CITY-NAME TO WS-CITY-NAME(WS-CITY-COUNT)
        END-READ
    END-PERFORM
    CLOSE CITY-FILE.

LIST-CUSTOMERS.
    OPEN INPUT CUST-FILE
    IF WS-CUST-STATUS NOT = "00"
        MOVE "MESSAGE" TO WS-VAR-NAME
        MOVE "The customer file cannot be read." TO WS-VAR-VALUE
        PERFORM PUT-VAR
    END-IF
    PERFORM UNTIL WS-CUST-STATUS NOT = "00"
        READ CUST-FILE
            NOT AT END PERFORM PUT-ROW
        END-READ
    END-PERFORM
    CLOSE CUST-FILE.

*> One table row: set the row's variables, then paste a copy of the block.
PUT-ROW.
    ADD 1 TO WS-CUST-COUNT
    MOVE "ID" TO WS-VAR-NAME
    MOVE CUST-ID TO WS-VAR-VALUE
    PERFORM PUT-VAR
    MOVE "NAME" TO WS-VAR-NAME
    MOVE CUST-NAME TO WS-VAR-VALUE
    PERFORM PUT-VAR
    MOVE "CITY" TO WS-VAR-NAME
    MOVE CUST-CITY TO WS-VAR-VALUE
    PERFORM VARYING WS-I FROM 1 BY 1 UNTIL WS-I > WS-CITY-COUNT
        IF WS-CITY-CODE(WS-I) = CUST-CITY
            MOVE WS-CITY-NAME(WS-I) TO WS-VAR-VALUE
        END-IF
    END-PERFORM
    PERFORM PUT-VAR
    MOVE "CATEGORY" TO WS-VAR-NAME
    EVALUATE CUST-CATEGORY
        WHEN "R" MOVE "Retail" TO WS-VAR-VALUE
        WHEN "W" MOVE "Wholesale" TO WS-VAR-VALUE
        WHEN "V" MOVE "VIP" TO WS-VAR-VALUE
        WHEN OTHER MOVE CUST-CATEGORY TO WS-VAR-VALUE
    END-EVALUATE
    PERFORM PUT-VAR
    MOVE "ACTIVE" TO WS-VAR-NAME
    IF CUST-ACTIVE = "Y"
        MOVE "Yes" TO WS-VAR-VALUE
    ELSE
        MOVE "No" TO WS-VAR-VALUE
    END-IF
    PERFORM PUT-VAR
    MOVE "LIMIT" TO WS-VAR-NAME
    MOVE CUST-LIMIT TO WS-LIMIT-EDIT
    MOVE WS-LIMIT-EDIT TO WS-VAR-VALUE
    PERFORM PUT-VAR
    *> The row of the customer just saved stands out; so do inactive ones.
    MOVE "ROWCLASS" TO WS-VAR-NAME
    EVALUATE TRUE
        WHEN WEB-SAVED NOT = SPACES AND CUST-ID = WEB-SAVED
            MOVE "saved" TO WS-VAR-VALUE
        WHEN CUST-ACTIVE NOT = "Y"
            MOVE "inactive" TO WS-VAR-VALUE
        WHEN OTHER
            MOVE "active" TO WS-VAR-VALUE
    END-EVALUATE
    PERFORM PUT-VAR
    MOVE "<@ BLOCK ROW ROWS @>" TO WS-LINE
    PERFORM WRITE-LINE.

SHOW-NOTES.
    MOVE "COUNT" TO WS-VAR-NAME
    MOVE WS-CUST-COUNT TO WS-COUNT-EDIT
    MOVE WS-COUNT-EDIT TO WS-VAR-VALUE
    PERFORM PUT-VAR
    IF WEB-SAVED NOT = SPACES
        MOVE "MESSAGE" TO WS-VAR-NAME
        MOVE SPACES TO WS-VAR-VALUE
        STRING "Customer " WEB-SAVED " was saved."
            DELIMITED BY SIZE INTO WS-VAR-VALUE
        PERFORM PUT-VAR
    END-IF
    *> The cookie LASTSAVED comes back with every request of this browser.
    MOVE "LASTSAVED" TO WS-VAR-NAME
    IF WEB-LASTSAVED = SPACES
        MOVE "No customer saved on this browser yet." TO WS-HTML-VALUE
    ELSE
        MOVE WEB-LASTSAVED TO HT-TEXT
        CALL "htmltext" USING HT-TEXT HT-HTML
        MOVE SPACES TO WS-HTML-VALUE
        STRING "Last customer saved on this browser (a cookie remembers it): "
               '<a href="/shop/custedit/' FUNCTION TRIM(HT-HTML) '">'
               FUNCTION TRIM(HT-HTML) "</a>"
            DELIMITED BY SIZE INTO WS-HTML-VALUE
    END-IF
    PERFORM PUT-HTML-VAR.

PUT-VAR.
    MOVE WS-VAR-VALUE TO HT-TEXT
    CALL "htmltext" USING HT-TEXT HT-HTML
    MOVE HT-HTML TO WS-HTML-VALUE
    PERFORM PUT-HTML-VAR.

*> VAR NAME = "value": the value is what follows the equals sign, without
*> the quotes around it, so it may hold blanks, quotes and markup.
PUT-HTML-VAR.
    MOVE SPACES TO WS-LINE
    STRING "<@ VAR " FUNCTION TRIM(WS-VAR-NAME) ' = "'
           FUNCTION TRIM(WS-HTML-VALUE) '" @>'
        DELIMITED BY SIZE INTO WS-LINE
    PERFORM WRITE-LINE.

WRITE-LINE.
    WRITE PAGE-LINE FROM WS-LINE
    MOVE SPACES TO WS-LINE.
