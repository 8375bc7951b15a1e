*> custedit - shows one customer in the form, or an empty form for a new one.
*>
*> Request:  /shop/custedit/C0002     (the route gives the field id)
*>           /shop/custedit/NEW       (a new customer)
*> The page itself is written by custform; this program only finds the
*> customer in data/customers.dat.
IDENTIFICATION DIVISION.
PROGRAM-ID. custedit.
ENVIRONMENT DIVISION.
INPUT-OUTPUT SECTION.
FILE-CONTROL.
    SELECT CUST-FILE ASSIGN TO "data/customers.dat"
        ORGANIZATION LINE SEQUENTIAL
        FILE STATUS IS WS-CUST-STATUS.
DATA DIVISION.
FILE SECTION.
FD CUST-FILE.
COPY shopcust.
WORKING-STORAGE SECTION.
01 WS-CUST-STATUS              PIC XX.
01 WS-FOUND                    PIC X VALUE "N".
COPY shopcust REPLACING LEADING ==CUST-== BY ==FORM-==.
01 WS-TITLE                    PIC X(60).
01 WS-MESSAGE                  PIC X(200).
LINKAGE SECTION.
*> The fields of program custedit in xml/SHOP.xml, in the same order.
01 WEB-RECORD.
   05 WEB-ID                   PIC X(5).
   05 WEB-USERNAME             PIC X(40).
COPY cgwgnu.
PROCEDURE DIVISION USING WEB-RECORD CGW-REPORT-PATH.
MAIN-PARAGRAPH.
    MOVE SPACES TO WS-TITLE WS-MESSAGE
    IF WEB-ID NOT = SPACES AND WEB-ID NOT = "NEW"
        PERFORM FIND-CUSTOMER
    END-IF
    IF WS-FOUND = "Y"
        STRING "Customer " FORM-ID DELIMITED BY SIZE INTO WS-TITLE
    ELSE
        *> A new customer starts as an active retail customer.
        INITIALIZE FORM-REC
        MOVE "R" TO FORM-CATEGORY
        MOVE "Y" TO FORM-ACTIVE
        MOVE "New customer" TO WS-TITLE
        IF WEB-ID NOT = SPACES AND WEB-ID NOT = "NEW"
            STRING "There is no customer " WEB-ID
                   "; you can add a new one here."
                DELIMITED BY SIZE INTO WS-MESSAGE
        END-IF
    END-IF
    CALL "custform" USING FORM-REC WS-TITLE WS-MESSAGE WEB-USERNAME
                          CGW-REPORT-PATH
    MOVE 0 TO RETURN-CODE
    GOBACK.

FIND-CUSTOMER.
    OPEN INPUT CUST-FILE
    PERFORM UNTIL WS-CUST-STATUS NOT = "00" OR WS-FOUND = "Y"
        READ CUST-FILE
            NOT AT END
                IF CUST-ID = WEB-ID
                    MOVE CUST-REC TO FORM-REC
                    MOVE "Y" TO WS-FOUND
                END-IF
        END-READ
    END-PERFORM
    CLOSE CUST-FILE.
