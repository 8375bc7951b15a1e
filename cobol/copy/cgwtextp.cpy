      *> cgwtextp.cpy - CGW-TEXT-ESCAPE: CGW-TEXT into CGW-TEXT-OUT with
      *> every "<" doubled; CGW-TEXT-LEN says how much of it to write.
      *> The fields are those of cgwtext.cpy.
       CGW-TEXT-ESCAPE.
           MOVE SPACES TO CGW-TEXT-OUT
           MOVE 0 TO CGW-TEXT-LEN
           MOVE LENGTH OF CGW-TEXT TO CGW-TEXT-END
           PERFORM UNTIL CGW-TEXT-END = 0
                   OR CGW-TEXT(CGW-TEXT-END:1) NOT = SPACE
               SUBTRACT 1 FROM CGW-TEXT-END
           END-PERFORM
           PERFORM VARYING CGW-TEXT-IN FROM 1 BY 1
                   UNTIL CGW-TEXT-IN > CGW-TEXT-END
               ADD 1 TO CGW-TEXT-LEN
               MOVE CGW-TEXT(CGW-TEXT-IN:1)
                   TO CGW-TEXT-OUT(CGW-TEXT-LEN:1)
               IF CGW-TEXT(CGW-TEXT-IN:1) = "<"
                   ADD 1 TO CGW-TEXT-LEN
                   MOVE "<" TO CGW-TEXT-OUT(CGW-TEXT-LEN:1)
               END-IF
           END-PERFORM
      *>   An empty text is one space: (1:0) is no valid reference.
           IF CGW-TEXT-LEN = 0
               MOVE 1 TO CGW-TEXT-LEN
           END-IF.
