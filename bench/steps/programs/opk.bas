1 n=60000000
2 for i=1 to n
3 a=i*3
4 b=a/7
5 c=b-(b/10007)*10007
6 d=a*-5
7 next i
8 print a+b+c+d
