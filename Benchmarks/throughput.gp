# Throughput by object size: one panel per product and operation, one line per
# contender. Called by run.sh with directory set to the results directory.
products = "sqlite postgresql mariadb"
names = "SQLite PostgreSQL MariaDB"
operations = "create read remove"

# A product the run left out keeps its panels empty
Exists(file) = system("test -f '".file."' && echo 1") eq "1"

set terminal pngcairo size 1800,1500 font ",10"
set output directory."/throughput.png"
set datafile separator "\t"
set datafile missing "NaN"
set key autotitle columnheader top left font ",9"
set logscale xy
set xlabel "object size (KiB)"
set ylabel "MiB/s (median)"
set grid
set multiplot layout 3,3 title "Storage throughput: plug-in, bare ODBC driver, native API"
do for [p = 1:words(products)] {
  do for [o = 1:words(operations)] {
    file = directory."/chart-".word(products, p)."-".word(operations, o).".dat"
    if (Exists(file)) {
      set title word(names, p)." — ".word(operations, o)
      plot for [c = 2:4] file using 1:c with linespoints lw 2 pt 7
    } else {
      set multiplot next
    }
  }
}
unset multiplot
