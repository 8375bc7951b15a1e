      *> shopcust.cpy - one customer of the demo shop, a line of
      *> data/customers.dat (line sequential, 149 characters).
       01  CUST-REC.
           05  CUST-ID             PIC X(5).
           05  CUST-NAME           PIC X(30).
           05  CUST-CITY           PIC X(3).
      *>       R retail, W wholesale, V VIP
           05  CUST-CATEGORY       PIC X(1).
      *>       Y active, N not
           05  CUST-ACTIVE         PIC X(1).
           05  CUST-LIMIT          PIC 9(7)V99.
           05  CUST-EMAIL          PIC X(40).
           05  CUST-NOTES          PIC X(60).
