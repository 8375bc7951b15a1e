      *> shopcity.cpy - the cities a customer can live in: a line of
      *> data/cities.dat, and the table the programs load them into.
       01  CITY-REC.
           05  CITY-CODE           PIC X(3).
           05  CITY-NAME           PIC X(20).
