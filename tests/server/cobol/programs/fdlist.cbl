*> Test program for descriptors a run must not hold: its page lists (ls -l) every
*> descriptor of the program's process after "== P" and of a shell it starts after
*> "== S".
*> NAME=BG also leaves "sleep 40" running in the background and shows its pid
*> ("SLEEP pid"), as a program that starts a job and goes does.
IDENTIFICATION DIVISION.
PROGRAM-ID. fdlist.
DATA DIVISION.
WORKING-STORAGE SECTION.
01 WS-COMMAND              PIC X(1024).
01 WS-AT                   PIC 9(4) COMP.
LINKAGE SECTION.
01 WEB-RECORD.
   05 WEB-NAME             PIC X(10).
COPY cgwgnu.
PROCEDURE DIVISION USING WEB-RECORD CGW-REPORT-PATH.
    MOVE SPACES TO WS-COMMAND
    MOVE 1 TO WS-AT
    STRING "exec >'" FUNCTION TRIM(CGW-REPORT-PATH TRAILING) "'; "
        "echo '== P'; ls -l /proc/$PPID/fd; "
        "echo '== S'; ls -l /proc/$$/fd; "
        DELIMITED BY SIZE INTO WS-COMMAND WITH POINTER WS-AT
    IF WEB-NAME = "BG"
        STRING "sleep 40 </dev/null >/dev/null 2>&1 & "
            "echo ""SLEEP $!""; "
            DELIMITED BY SIZE INTO WS-COMMAND WITH POINTER WS-AT
    END-IF
    STRING X"00" DELIMITED BY SIZE INTO WS-COMMAND WITH POINTER WS-AT
    CALL "SYSTEM" USING WS-COMMAND
    MOVE 0 TO RETURN-CODE
    GOBACK.
