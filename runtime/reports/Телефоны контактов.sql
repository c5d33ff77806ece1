select c."fName", c."fPhone"
from "tContact" c
where (c."fObject" > '000000000000')
order by c."fName"
