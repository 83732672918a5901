10 rem a multiplication table
20 for i=1 to 5
30 for j=1 to 5
40 print i*j
50 next j
60 next i
70 end
