*> visit.cbl - sessions, cookies and an answer that is no HTML (free format).
*> Reached by the route /guide/visit/ID: the route gives the field id. The
*> session keeps the count of visits (SESSION SAVE); it comes back as the field
*> visits, which the project protects, so a browser cannot send its own.
IDENTIFICATION DIVISION.
PROGRAM-ID. visit.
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
01 WS-COUNT                 PIC 9(5).
01 WS-SHOWN                 PIC ZZZZ9.
01 WS-ID                    PIC ZZZZZ9.
LINKAGE SECTION.
*> <field type="9" int="6">id</field> <field type="9" int="5">visits</field>
01 WEB-RECORD.
    05 WEB-ID               PIC 9(6).
    05 WEB-VISITS           PIC 9(5).
COPY cgwgnu.
PROCEDURE DIVISION USING WEB-RECORD CGW-REPORT-PATH.
    MOVE CGW-REPORT-PATH TO WS-PAGE-PATH
    OPEN OUTPUT PAGE-FILE
    COMPUTE WS-COUNT = WEB-VISITS + 1
    MOVE WS-COUNT TO WS-SHOWN
    MOVE WEB-ID TO WS-ID
    *> Commands first: they make no line of the answer.
    MOVE SPACES TO PAGE-LINE
    STRING '<@ SESSION SAVE VISITS = "' FUNCTION TRIM(WS-SHOWN) '" @>' DELIMITED BY SIZE INTO PAGE-LINE
    WRITE PAGE-LINE
    *> A cookie for 30 days and no minutes: the last word is DDDDMMMM.
    MOVE SPACES TO PAGE-LINE
    STRING '<@ COOKIE SAVE LASTID = "' FUNCTION TRIM(WS-ID) '" EXPIRES = 00300000 @>' DELIMITED BY SIZE INTO PAGE-LINE
    WRITE PAGE-LINE
    MOVE '<@ HEADER X-Guide = "visit" @>' TO PAGE-LINE
    WRITE PAGE-LINE
    *> The first line of the answer chooses its type; an empty line may follow.
    MOVE "CONTENT-TYPE: application/json" TO PAGE-LINE
    WRITE PAGE-LINE
    MOVE SPACES TO PAGE-LINE
    STRING '{"id": ' FUNCTION TRIM(WS-ID) ', "visits": ' FUNCTION TRIM(WS-SHOWN) '}' DELIMITED BY SIZE INTO PAGE-LINE
    WRITE PAGE-LINE
    CLOSE PAGE-FILE
    GOBACK.
