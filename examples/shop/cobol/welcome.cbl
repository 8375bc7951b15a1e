*> welcome - remembers the user's name for the rest of the visit.
*>
*> The small form at the top of every page posts the field newname here. The
*> name is stored in the session (SESSION SAVE): from now on every program
*> this browser calls receives it as the field username. An empty name
*> forgets it. Then the browser is sent back to the list.
IDENTIFICATION DIVISION.
PROGRAM-ID. welcome.
ENVIRONMENT DIVISION.
INPUT-OUTPUT SECTION.
FILE-CONTROL.
    SELECT PAGE-FILE ASSIGN TO DYNAMIC WS-PAGE-PATH
        ORGANIZATION LINE SEQUENTIAL.
DATA DIVISION.
FILE SECTION.
FD PAGE-FILE.
01 PAGE-LINE                   PIC X(200).
WORKING-STORAGE SECTION.
01 WS-PAGE-PATH                PIC X(256).
01 WS-LINE                     PIC X(200).
LINKAGE SECTION.
*> The fields of program welcome in xml/SHOP.xml.
01 WEB-RECORD.
   05 WEB-NEWNAME              PIC X(40).
COPY cgwgnu.
PROCEDURE DIVISION USING WEB-RECORD CGW-REPORT-PATH.
MAIN-PARAGRAPH.
    MOVE CGW-REPORT-PATH TO WS-PAGE-PATH
    OPEN OUTPUT PAGE-FILE
    *> The value is written between double quotes.
    INSPECT WEB-NEWNAME REPLACING ALL '"' BY "'"
    IF WEB-NEWNAME = SPACES
        MOVE '<@ SESSION SAVE USERNAME = " " @>' TO WS-LINE
    ELSE
        STRING '<@ SESSION SAVE USERNAME = "' FUNCTION TRIM(WEB-NEWNAME)
               '" @>'
            DELIMITED BY SIZE INTO WS-LINE
    END-IF
    WRITE PAGE-LINE FROM WS-LINE
    MOVE "LOCATION: /shop/custlist" TO PAGE-LINE
    WRITE PAGE-LINE
    CLOSE PAGE-FILE
    MOVE 0 TO RETURN-CODE
    GOBACK.
