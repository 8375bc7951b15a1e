*> Ends at once, without a line written: the report file keeps its placeholder.
IDENTIFICATION DIVISION.
PROGRAM-ID. failsilent.
DATA DIVISION.
LINKAGE SECTION.
01 WEB-RECORD PIC X(10).
COPY cgwgnu.
PROCEDURE DIVISION USING WEB-RECORD CGW-REPORT-PATH.
    GOBACK.
