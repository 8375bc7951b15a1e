*> orders.cbl - a page made from a template (free format: compile with -free).
*> Fills the template's variables (VAR), repeats its block ROW at the paste point
*> ROWS (BLOCK), fills a drop-down list (COMBO) and a form field (DATAFORM).
IDENTIFICATION DIVISION.
PROGRAM-ID. orders.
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
01 WS-I                     PIC 9(2) COMP-5.
01 WS-ITEMS.
    05 FILLER               PIC X(20) VALUE "Tea       0000350".
    05 FILLER               PIC X(20) VALUE "Coffee    0000420".
    05 FILLER               PIC X(20) VALUE "Cake      0000275".
01 WS-ITEM-TABLE REDEFINES WS-ITEMS.
    05 WS-ITEM OCCURS 3.
        10 WS-ITEM-NAME     PIC X(10).
        10 WS-ITEM-PRICE    PIC 9(5)V99.
        10 FILLER           PIC X(3).
01 WS-PRICE                 PIC ZZ,ZZ9.99.
01 WS-QTY                   PIC ZZ9.
LINKAGE SECTION.
*> The fields of <program name="orders">: size X(1), qty 9 with int="3".
01 WEB-RECORD.
    05 WEB-SIZE             PIC X(1).
    05 WEB-QTY              PIC 9(3).
COPY cgwgnu.
PROCEDURE DIVISION USING WEB-RECORD CGW-REPORT-PATH.
    MOVE CGW-REPORT-PATH TO WS-PAGE-PATH
    OPEN OUTPUT PAGE-FILE
    *> The template first, then the commands that fill it.
    MOVE '<@ TEMPLATE "templates/orders.html" @>' TO PAGE-LINE
    WRITE PAGE-LINE
    MOVE '<@ VAR TITLE = "Today''s menu" @>' TO PAGE-LINE
    WRITE PAGE-LINE
    PERFORM VARYING WS-I FROM 1 BY 1 UNTIL WS-I > 3
        MOVE WS-ITEM-PRICE(WS-I) TO WS-PRICE
        MOVE SPACES TO PAGE-LINE
        STRING '<@ VAR ITEM = "' FUNCTION TRIM(WS-ITEM-NAME(WS-I)) '" @>'
            DELIMITED BY SIZE INTO PAGE-LINE
        WRITE PAGE-LINE
        MOVE SPACES TO PAGE-LINE
        STRING '<@ VAR PRICE = "' FUNCTION TRIM(WS-PRICE) '" @>'
            DELIMITED BY SIZE INTO PAGE-LINE
        WRITE PAGE-LINE
        MOVE '<@ BLOCK ROW ROWS @>' TO PAGE-LINE
        WRITE PAGE-LINE
    END-PERFORM
    *> The options of <select name="size">; the one the browser sent is selected.
    PERFORM ADD-SIZE-OPTIONS
    *> The form field qty shows what was sent (cob_utils.js fills it).
    MOVE WEB-QTY TO WS-QTY
    MOVE SPACES TO PAGE-LINE
    STRING '<@ DATAFORM QTY = "' FUNCTION TRIM(WS-QTY) '" @>' DELIMITED BY SIZE INTO PAGE-LINE
    WRITE PAGE-LINE
    CLOSE PAGE-FILE
    GOBACK.

ADD-SIZE-OPTIONS.
    *> The last word says whether the option is selected: Y, else N.
    MOVE '<@ COMBO SIZE "Small" "S" N @>' TO PAGE-LINE
    IF WEB-SIZE = "S"
        MOVE '<@ COMBO SIZE "Small" "S" Y @>' TO PAGE-LINE
    END-IF
    WRITE PAGE-LINE
    MOVE '<@ COMBO SIZE "Large" "L" N @>' TO PAGE-LINE
    IF WEB-SIZE = "L"
        MOVE '<@ COMBO SIZE "Large" "L" Y @>' TO PAGE-LINE
    END-IF
    WRITE PAGE-LINE.
