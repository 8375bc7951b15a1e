      *> cgwgnu.cpy - what the Tessaly gateway passes to a program
      *> after the request's field record: the full path of the
      *> report file, where the program writes its page or report.
      *> Put it in the LINKAGE SECTION after your field record and
      *> name both in PROCEDURE DIVISION USING, for example:
      *>     PROCEDURE DIVISION USING WEB-RECORD CGW-REPORT-PATH.
       01  CGW-REPORT-PATH             PIC X(256).
