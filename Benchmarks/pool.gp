# Throughput by host threads on a pool of connections: one panel per product,
# operation and size, one line per pool size, points for the bare driver on one
# connection per thread. Called by run.sh with directory set to the results directory.
products = "sqlite postgresql mariadb"
names = "SQLite PostgreSQL MariaDB"
operations = "create read create read"
sizes = "4 4 1024 1024"
sizeNames = "4KiB 4KiB 1MiB 1MiB"

# A product the run left out keeps its panels empty
Exists(file) = system("test -f '".file."' && echo 1") eq "1"

set terminal pngcairo size 2200,1500 font ",10"
set output directory."/pool.png"
set datafile separator "\t"
set datafile missing "NaN"
set key autotitle columnheader bottom right font ",8"
set logscale x 2
set xtics (1, 4, 8, 16)
set xrange [0.8:20]
set xlabel "host threads"
set ylabel "ops/s (median)"
set yrange [0:*]
set grid
set multiplot layout 3,4 title "Pool of connections: plug-in on 1, 4 and 8 connections, bare ODBC driver on one connection per thread"
do for [p = 1:words(products)] {
  do for [c = 1:words(operations)] {
    file = directory."/pool-chart-".word(products, p)."-".word(operations, c)."-".word(sizes, c).".dat"
    if (Exists(file)) {
      set title word(names, p)." — ".word(operations, c)." ".word(sizeNames, c)
      plot for [i = 2:4] file using 1:i with linespoints lw 2 pt 7, file using 1:5 with points pt 5 ps 2
    } else {
      set multiplot next
    }
  }
}
unset multiplot
