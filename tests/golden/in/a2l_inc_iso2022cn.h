/* ISO-2022-CN */
ISO-2022-CN sample / $)AQy1> / $)Gm5F[
$)A<rLe#:2bA?Sk1j6(J}>]5D=;;;!#
$)A71$)G|U!(bX`AjXUwF_fqUhN{G(_P!$
$)A;l:O#:1j6(V5 calibration $)GjXbX`AT+ measurement DfU8!$
