      * The address part of the developer-interface test's record.
             10 DEV-STREET           PIC X(25).
             10 DEV-ZIP              PIC 9(5).
