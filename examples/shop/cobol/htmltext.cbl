*> htmltext - copies a text into a page safely.
*>
*> Template variables (VAR) go into the page as HTML, so a name that a user
*> typed, such as  Tom <b>  or  Smith & "Sons", must have the characters that
*> mean something in HTML written as entities first. The programs of the shop
*> call this module for every value that came from a user:
*>
*>     MOVE CUST-NAME TO HT-TEXT
*>     CALL "htmltext" USING HT-TEXT HT-HTML
*>
*> HT-HTML is six times as long as HT-TEXT, enough when every character is
*> a double quote (&quot;). Trailing spaces are not copied.
IDENTIFICATION DIVISION.
PROGRAM-ID. htmltext.
DATA DIVISION.
WORKING-STORAGE SECTION.
01 WS-IN                   PIC 9(4) COMP-5.
01 WS-OUT                  PIC 9(4) COMP-5.
01 WS-LAST                 PIC 9(4) COMP-5.
LINKAGE SECTION.
01 HT-TEXT                 PIC X(200).
01 HT-HTML                 PIC X(1200).
PROCEDURE DIVISION USING HT-TEXT HT-HTML.
    MOVE SPACES TO HT-HTML
    MOVE 1 TO WS-OUT
    *> Where the text ends: the last character that is not a space.
    MOVE LENGTH OF HT-TEXT TO WS-LAST
    PERFORM UNTIL WS-LAST = 0 OR HT-TEXT(WS-LAST:1) NOT = SPACE
        SUBTRACT 1 FROM WS-LAST
    END-PERFORM
    PERFORM VARYING WS-IN FROM 1 BY 1 UNTIL WS-IN > WS-LAST
        EVALUATE HT-TEXT(WS-IN:1)
            WHEN "&"
                MOVE "&amp;" TO HT-HTML(WS-OUT:5)
                ADD 5 TO WS-OUT
            WHEN "<"
                MOVE "&lt;" TO HT-HTML(WS-OUT:4)
                ADD 4 TO WS-OUT
            WHEN ">"
                MOVE "&gt;" TO HT-HTML(WS-OUT:4)
                ADD 4 TO WS-OUT
            WHEN '"'
                MOVE "&quot;" TO HT-HTML(WS-OUT:6)
                ADD 6 TO WS-OUT
            WHEN OTHER
                MOVE HT-TEXT(WS-IN:1) TO HT-HTML(WS-OUT:1)
                ADD 1 TO WS-OUT
        END-EVALUATE
    END-PERFORM
    GOBACK.
