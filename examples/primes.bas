10 rem primes below 50, by trial division
20 for n=2 to 50
30 d=2
40 if d*d>n then 80
50 if n-(n/d)*d=0 then 90
60 d=d+1
70 goto 40
80 print n
90 next n
