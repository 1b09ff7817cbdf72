#!/usr/bin/env python3
"""Turns the samples of a benchmark run into its report.

Usage: report.py SAMPLES [DIRECTORY]

Reads SAMPLES (the samples.tsv that StorageBenchmark wrote) and writes
results.md and the data files the gnuplot charts read into DIRECTORY, by
default the folder of SAMPLES. Every figure is a median over the repetitions;
ratios are taken repetition by repetition.
"""

import math
import os
import statistics
import sys
from collections import namedtuple

Sample = namedtuple("Sample", "scenario product contender variant operation bytes repetition count seconds")
Memory = namedtuple("Memory", "product contender operation bytes baseline peak after")
Latency = namedtuple("Latency", "product pool large threads seconds bytes count median p99 maximum")
Summary = namedtuple("Summary", "median minimum maximum")

PLUGIN, DRIVER, NATIVE = "plug-in", "bare ODBC", "native"
CONTENDERS = [PLUGIN, DRIVER, NATIVE]
OPERATIONS = ["create", "read", "remove"]
NOT_MEASURED = "—"
MIB = 1024 * 1024

# The plug-in against the bare driver on one connection, by object size
THROUGHPUT_GOALS = [(4096, 0.85), (MIB, 0.95), (16 * MIB, 0.95)]
# Peak memory of one operation on a file of 256 MiB, as a multiple of the file: what one copy costs per driver
MEMORY_GOALS = {("create", "PostgreSQL"): 3.0, ("read", "PostgreSQL"): 1.3, ("create", "MariaDB"): 1.2,
                ("read", "MariaDB"): 1.5, ("create", "SQLite"): 2.0, ("read", "SQLite"): 2.5}
# Reads through the drivers' text forms against the bare driver's binary read, by product and size, and the
# peak memory of a read of 256 MiB that they must not exceed (the figures before them)
READ_SPEEDUP_GOALS = {"PostgreSQL": 1.4, "SQLite": 1.4}
READ_SPEEDUP_SIZES = [MIB, 16 * MIB]
READ_MEMORY_CEILINGS = {"PostgreSQL": 1.16, "SQLite": 4.0, "MariaDB": 3.0}
# The plug-in with the largest pool on as many threads against one thread: (operation, size, minimum, on SQLite too)
POOL_SCALING_GOALS = [("read", MIB, 4, True), ("create", 4096, 3, False)]
POOL_DRIVER_GOAL = 0.85
# Reads at once on a pool stay within that many single reads' peaks above the baseline, plus this
# for the threads' stacks, the allocator's arenas and the connections' own buffers
POOL_MEMORY_FIXED_MIB = 64
# A range in the middle of a 256 MiB file against a read of it whole, as a speed-up
RANGE_GOALS = {"PostgreSQL": 100, "MariaDB": 4, "SQLite": 8}
BIG_WRITER_GOAL = 2
TABLE_SIZE_GOAL = 1.3

HEADER = (
    "Each figure is the median of {repetitions}; ± is half the range between the slowest and the fastest, relative "
    "to the median. In each repetition the contenders run one after the other in a rotating order, on the same "
    "table, each a batch of creates, then reads of the same objects (checked byte for byte outside the timed calls), "
    "then removes. Ratios are taken repetition by repetition and give the median (lowest–highest). Contenders: "
    "**plug-in** through the substitute host's callbacks, **bare ODBC** the same driver in a loop of prepared "
    "statements, **native** the product's own C API (the floor). The plug-in's registered callbacks are called "
    "directly with the host's context, and a read lands in a buffer of the host's memory service, as a server would "
    "use it. **bare ODBC / native** is what the driver alone costs: only a driver change could recover it. The test "
    "servers run without flushing commits to disk (see the notes); SQLite does flush.\n\n")


class Run:
    """The records of one samples file."""

    def __init__(self, path):
        self.samples, self.memory, self.latencies, self.notes = [], [], [], []
        self.options, self.settings = {}, {}
        with open(path, encoding="utf-8") as lines:
            for line in lines:
                self.parse(line.rstrip("\n").split("\t"))
        self.products = list(dict.fromkeys(
            [s.product for s in self.samples] + [m.product for m in self.memory] +
            [l.product for l in self.latencies]))

    def parse(self, fields):
        tag = fields[0]
        if tag == "@memory":
            self.memory.append(Memory(*fields[1:4], *map(int, fields[4:])))
        elif tag == "@latency":
            self.latencies.append(Latency(fields[1], *map(int, fields[2:8]), *map(float, fields[8:])))
        elif tag == "@option":
            self.options[(fields[1], fields[2])] = fields[3]
        elif tag == "@setting":
            self.settings[fields[1]] = fields[2]
        elif tag == "@note":
            self.notes.append((fields[1], fields[2]))
        elif tag != "scenario" and len(fields) == 9:
            self.samples.append(Sample(*fields[:5], *map(int, fields[5:8]), float(fields[8])))

    def select(self, scenario, product=None, contender=None, variant=None, operation=None, size=None):
        return [s for s in self.samples if s.scenario == scenario and
                all(wanted is None or wanted == value for wanted, value in
                    ((product, s.product), (contender, s.contender), (variant, s.variant),
                     (operation, s.operation), (size, s.bytes)))]

    def throughput(self, *key):
        return summarize([s.count / s.seconds for s in self.select(*key)])

    def latency(self, *key):
        return summarize([s.seconds / s.count for s in self.select(*key)])

    def ratio(self, numerator, denominator):
        below = {s.repetition: s.count / s.seconds for s in self.select(*denominator)}
        return summarize([s.count / s.seconds / below[s.repetition]
                          for s in self.select(*numerator) if s.repetition in below])

    def distinct(self, field, scenario, product=None):
        return list(dict.fromkeys(getattr(s, field) for s in self.select(scenario, product)))

    def pool_sizes(self):
        """Connections and thread counts of the pool scenario, from its variants "4 connections, 16 threads"."""
        pairs = [tuple(int(part.split()[0]) for part in variant.split(", "))
                 for variant in self.distinct("variant", "pool")]
        return sorted({c for c, _ in pairs}), sorted({t for _, t in pairs})


def summarize(values):
    if not values:
        return None
    return Summary(statistics.median(values), min(values), max(values))


def size_text(size):
    if size >= MIB and size % MIB == 0:
        return f"{size // MIB} MiB"
    if size >= 1024 and size % 1024 == 0:
        return f"{size // 1024} KiB"
    return f"{size} B"


def number(value):
    """Three significant digits or more, thousands grouped."""
    if value >= 100:
        return f"{math.floor(value + 0.5):,}"
    return f"{value:.1f}" if value >= 10 else f"{value:.2f}"


def spread(summary):
    relative = 0 if summary.median == 0 else (summary.maximum - summary.minimum) / 2 / summary.median
    return f"±{relative * 100:.0f}%"


def ratio_text(ratio):
    return f"{ratio.median:.2f} ({ratio.minimum:.2f}–{ratio.maximum:.2f})" if ratio else NOT_MEASURED


def throughput_text(throughput, size):
    if not throughput:
        return NOT_MEASURED
    return f"{number(throughput.median)} ops/s, {number(throughput.median * size / MIB)} MiB/s {spread(throughput)}"


def milliseconds(latency):
    return f"{number(latency.median * 1000)} ms {spread(latency)}" if latency else NOT_MEASURED


def verdict(met):
    return "yes" if met else "**no**"


def threads_text(threads):
    return f"{threads} thread" if threads == 1 else f"{threads} threads"


def pool_variant(connections, threads):
    return f"{connections} {'connection' if connections == 1 else 'connections'}, {threads_text(threads)}"


def above_baseline(memory):
    """Bytes of the peak above the baseline."""
    return (memory.peak - min(memory.peak, memory.baseline)) * 1024


def multiple(memory):
    return above_baseline(memory) / memory.bytes


def kept(memory, value):
    return number((value - min(value, memory.baseline)) / 1024) + " MiB"


def big_writer_variant(latency):
    company = f"beside a writer of {size_text(latency.large)} objects" if latency.large else "alone"
    return f"pool {latency.pool}, {company}"


def table(out, header, rows):
    out.append("| " + " | ".join(header) + " |\n|" + "---|" * len(header) + "\n")
    out.extend("| " + " | ".join(row) + " |\n" for row in rows)
    out.append("\n")


def goal_row(product, goal, measured, met):
    return [product, goal, measured, verdict(met)]


def throughput_goals(run, product):
    for size, minimum in THROUGHPUT_GOALS:
        for operation in ["create", "read"]:
            ratio = run.ratio(("throughput", product, PLUGIN, None, operation, size),
                              ("throughput", product, DRIVER, None, operation, size))
            if ratio:
                yield goal_row(product, f"{operation} {size_text(size)}: plug-in ≥ {minimum:g} × bare ODBC",
                               ratio_text(ratio), ratio.median >= minimum)


def read_form_goals(run, product):
    minimum = READ_SPEEDUP_GOALS.get(product)
    for size in READ_SPEEDUP_SIZES if minimum else []:
        ratio = run.ratio(("throughput", product, PLUGIN, None, "read", size),
                          ("throughput", product, DRIVER, None, "read", size))
        if ratio:
            yield goal_row(product, f"read {size_text(size)} through a text form: plug-in ≥ {minimum:g} × bare ODBC's "
                                    f"binary read", ratio_text(ratio), ratio.median >= minimum)
    for memory in run.memory:
        if (memory.product, memory.contender, memory.operation) == (product, PLUGIN, "read"):
            ceiling = READ_MEMORY_CEILINGS[product]
            yield goal_row(product, f"peak memory, read of {size_text(memory.bytes)}: no higher than before the text "
                                    f"forms ({ceiling:g} × object)", f"{multiple(memory):.2f} ×",
                           multiple(memory) <= ceiling)


def pool_goals(run, product):
    connections, _ = run.pool_sizes()
    if connections:
        largest = connections[-1]
        for operation, size, minimum, sqlite in POOL_SCALING_GOALS:
            ratio = run.ratio(("pool", product, PLUGIN, pool_variant(largest, largest), operation, size),
                              ("pool", product, PLUGIN, pool_variant(largest, 1), operation, size))
            if ratio and (sqlite or product != "SQLite"):
                yield goal_row(product, f"{operation} {size_text(size)}, pool {largest}: {largest} threads ≥ "
                                        f"{minimum:g} × 1 thread", ratio_text(ratio), ratio.median >= minimum)
    for count in connections[1:]:
        variant = pool_variant(count, count)
        for size in sorted(run.distinct("bytes", "pool", product)):
            for operation in ["create", "read"]:
                ratio = run.ratio(("pool", product, PLUGIN, variant, operation, size),
                                  ("pool", product, DRIVER, variant, operation, size))
                if ratio:
                    yield goal_row(product, f"{operation} {size_text(size)}, {variant}: plug-in ≥ "
                                            f"{POOL_DRIVER_GOAL:g} × bare ODBC", ratio_text(ratio),
                                   ratio.median >= POOL_DRIVER_GOAL)
    latencies = [l for l in run.latencies if l.product == product]
    if latencies:
        pool = max(l.pool for l in latencies)
        alone = next((l for l in latencies if l.pool == pool and not l.large), None)
        beside = next((l for l in latencies if l.pool == pool and l.large), None)
        if alone and beside:
            yield goal_row(product, f"p99 of {size_text(beside.bytes)} creates from {beside.threads} threads, "
                                    f"{big_writer_variant(beside)}: ≤ {BIG_WRITER_GOAL:g} × without it",
                           f"{beside.p99 / alone.p99:.2f} × ({number(beside.p99 * 1000)} ms against "
                           f"{number(alone.p99 * 1000)} ms)", beside.p99 <= BIG_WRITER_GOAL * alone.p99)
    single = next((m for m in run.memory if m.product == product and (m.contender, m.operation) == (PLUGIN, "read")),
                  None)
    for concurrent in (m for m in run.memory if m.product == product and m.operation.endswith(" reads at once")):
        reads = int(concurrent.operation.split()[0])
        if single:
            bound = reads * above_baseline(single) + POOL_MEMORY_FIXED_MIB * MIB
            yield goal_row(product, f"peak memory, {concurrent.operation} of {size_text(concurrent.bytes // reads)}, "
                                    f"pool {reads}: ≤ {reads} × one read's peak + {POOL_MEMORY_FIXED_MIB} MiB",
                           f"{number(above_baseline(concurrent) / MIB)} MiB against {number(bound / MIB)} MiB "
                           f"({multiple(concurrent):.2f} × each; one read: {multiple(single):.2f} ×)",
                           above_baseline(concurrent) <= bound)


def middle_range(run, product):
    """The variant of the ranges scenario that is neither the whole file nor its start or end."""
    return next((v for v in run.distinct("variant", "ranges", product)
                 if v != "whole" and not v.endswith((" at the start", " at the end"))), None)


def range_goals(run, product):
    middle = middle_range(run, product)
    if middle and product in RANGE_GOALS:
        speedup = run.ratio(("ranges", product, PLUGIN, middle, "read"), ("ranges", product, PLUGIN, "whole", "read"))
        if speedup:
            goal = RANGE_GOALS[product]
            yield goal_row(product, f"range {middle} of {size_text(run.select('ranges', product)[0].bytes)}: ≥ "
                                    f"{goal:g} × faster than a whole read", f"{number(speedup.median)} × "
                                    f"({number(speedup.minimum)}–{number(speedup.maximum)})", speedup.median >= goal)


def memory_goals(run, product):
    for memory in run.memory:
        if memory.product == product and memory.contender == PLUGIN:
            goal = MEMORY_GOALS[(memory.operation, product)]
            yield goal_row(product, f"peak memory, {memory.operation} of {size_text(memory.bytes)}: ≤ "
                                    f"{goal:g} × object", f"{multiple(memory):.2f} ×", multiple(memory) <= goal)


def table_rows(run):
    return sorted(run.distinct("variant", "tablesize"), key=lambda variant: int(variant.split()[0]))


def table_size_goals(run, product):
    rows = table_rows(run)
    if len(rows) < 2:
        return
    for operation in OPERATIONS:
        growth = {}
        for contender in [PLUGIN, NATIVE]:
            first = run.latency("tablesize", product, contender, rows[0], operation)
            last = run.latency("tablesize", product, contender, rows[-1], operation)
            growth[contender] = last.median / first.median if first and last else None
        if None not in growth.values():
            yield goal_row(product, f"{operation} at {rows[-1]}: ≤ {TABLE_SIZE_GOAL:g} × time at {rows[0]}",
                           f"{growth[PLUGIN]:.2f} × (native API: {growth[NATIVE]:.2f} ×)",
                           growth[PLUGIN] <= TABLE_SIZE_GOAL)


def write_header(out, run):
    settings = run.settings
    single = len({s.repetition for s in run.samples if s.scenario != "pool"})
    pool = len({s.repetition for s in run.samples if s.scenario == "pool"})
    if single and pool:
        counted = f"{single} repetitions ({pool} for the pool of connections)"
    elif single or pool:
        counted = f"{single or pool} repetitions"
    else:
        counted = "its repetitions"
    out.append("# Storage benchmark\n\n")
    if settings.get("smoke") == "yes":
        out.append("Smoke run (tiny sizes, few repetitions: the figures mean nothing). ")
    if "finished" in settings:
        out.append(f"Finished {settings['finished']} after {number(float(settings['minutes']))} minutes on "
                   f"{settings['cores']} cores. ")
    out.append(HEADER.format(repetitions=counted))


def write_goals(out, run):
    rows = []
    for product in run.products:
        for goals in (throughput_goals, read_form_goals, range_goals, pool_goals, memory_goals, table_size_goals):
            rows.extend(goals(run, product))
    out.append("## Goals\n\n")
    table(out, ["Product", "Goal", "Measured", "Met"], rows)


def write_throughput(out, run):
    if not run.select("throughput"):
        return
    out.append("## Throughput\n\n")
    for product in run.products:
        out.append(f"### {product}\n\n")
        rows = []
        for size in sorted(run.distinct("bytes", "throughput", product)):
            for operation in OPERATIONS:
                key = {contender: ("throughput", product, contender, None, operation, size) for contender in CONTENDERS}
                rows.append([size_text(size), operation] +
                            [throughput_text(run.throughput(*key[contender]), size) for contender in CONTENDERS] +
                            [ratio_text(run.ratio(key[PLUGIN], key[other])) for other in (DRIVER, NATIVE)] +
                            [ratio_text(run.ratio(key[DRIVER], key[NATIVE]))])
        table(out, ["Size", "Operation"] + CONTENDERS +
              ["plug-in / bare ODBC", "plug-in / native", "bare ODBC / native"], rows)


def write_ranges(out, run):
    if not run.select("ranges"):
        return
    size = size_text(run.select("ranges")[0].bytes)
    out.append(f"## Ranges\n\nOne file of {size} per product, read whole and in ranges at its start, middle and end: "
               "the plug-in through its registered range reader into a host buffer of the range's size, the bare "
               "driver through the plug-in's own statement of a range (in the notes). Times per read; \"whole / "
               "range\" is how many times faster the range is than a whole read by the same contender, repetition by "
               "repetition.\n\n")
    rows = []
    for product in run.products:
        for variant in run.distinct("variant", "ranges", product):
            key = {contender: ("ranges", product, contender, variant, "read") for contender in (PLUGIN, DRIVER)}
            speedups = [NOT_MEASURED if variant == "whole" else
                        ratio_text(run.ratio(key[contender], ("ranges", product, contender, "whole", "read")))
                        for contender in (PLUGIN, DRIVER)]
            rows.append([product, variant] + [milliseconds(run.latency(*key[c])) for c in (PLUGIN, DRIVER)] +
                        [ratio_text(run.ratio(key[PLUGIN], key[DRIVER]))] + speedups)
    table(out, ["Product", "Read", PLUGIN, DRIVER, "plug-in / bare ODBC", "plug-in: whole / range",
                "bare ODBC: whole / range"], rows)


def write_memory(out, run):
    if not run.memory:
        return
    out.append("## Peak resident memory\n\nEach row is a process of its own: VmRSS once connected and warmed up, then "
               "the peak (VmHWM, reset through /proc/self/clear_refs) during one operation. For a create the host's "
               "own copy of the object is allocated after the baseline and counts; for a read, the buffer the object "
               "arrives in counts.\n\n\"Kept\" is what stays resident above the baseline once the operation has "
               "returned and the object is gone from the host.\n\n")
    table(out, ["Product", "Contender", "Operation", "Object", "Baseline", "Peak", "Peak − baseline", "× object",
                "Kept"],
          [[m.product, m.contender, m.operation, size_text(m.bytes), number(m.baseline / 1024) + " MiB",
            number(m.peak / 1024) + " MiB", kept(m, m.peak), f"{multiple(m):.2f}", kept(m, m.after)]
           for m in run.memory])


def write_table_size(out, run):
    rows = table_rows(run)
    if not rows:
        return
    size = size_text(run.select("tablesize")[0].bytes)
    loaded = run.settings.get("table row bytes")
    each = f" ({size_text(int(loaded))} each)" if loaded else ""
    out.append(f"## Time per operation against table size\n\nObjects of {size}; the rows present{each} were "
               "bulk-loaded through the native API, then the table was analysed.\n\n")
    lines = []
    for product in run.products:
        for contender in [c for c in CONTENDERS if run.select("tablesize", product, c)]:
            for operation in OPERATIONS:
                latencies = [run.latency("tablesize", product, contender, variant, operation) for variant in rows]
                growth = (f"{latencies[-1].median / latencies[0].median:.2f}" if latencies[0] and latencies[-1]
                          else NOT_MEASURED)
                lines.append([product, contender, operation] + [milliseconds(l) for l in latencies] + [growth])
    table(out, ["Product", "Contender", "Operation"] + [f"{int(v.split()[0]):,} rows" for v in rows] +
          ["last / first"], lines)


def write_pool(out, run):
    connections, threads = run.pool_sizes()
    if not connections:
        return
    out.append("## Pool of connections\n\nThe plug-in with \"ConnectionPoolSize\" set to each pool size, in a process "
               "of its own, driven by each number of host threads: the objects of a batch are shared among the "
               "threads, and each phase (create, read, remove) is timed from the start of the first thread to the end "
               "of the last. The bare driver runs on as many connections as threads, one per thread, interleaved with "
               "the plug-in at that thread count. SQLite runs with the options the reference page recommends for a "
               "pool (see the notes). Aggregate figures.\n\n")
    rows = []
    for product in run.products:
        for contender in [PLUGIN, DRIVER]:
            for count in connections:
                for size in sorted(run.distinct("bytes", "pool", product)):
                    for operation in OPERATIONS:
                        rows.append([product, contender, str(count), size_text(size), operation] + [
                            throughput_text(run.throughput("pool", product, contender, pool_variant(count, t),
                                                           operation, size), size) for t in threads])
    table(out, ["Product", "Contender", "Connections", "Size", "Operation"] + [threads_text(t) for t in threads], rows)


def write_big_writer(out, run):
    if not run.latencies:
        return
    first = run.latencies[0]
    large = max(l.large for l in run.latencies)
    out.append(f"### Small creates beside a big writer\n\n{first.threads} threads create objects of "
               f"{size_text(first.bytes)} (each removed again, untimed) for {first.seconds} s, alone or while one "
               f"more thread stores objects of {size_text(large)} in a loop.\n\n")
    table(out, ["Product", "Variant", "Creates", "Median", "p99", "Maximum"],
          [[l.product, big_writer_variant(l), f"{l.count:,}", number(l.median * 1000) + " ms",
            number(l.p99 * 1000) + " ms", number(l.maximum * 1000) + " ms"] for l in run.latencies])


def write_options(out, run):
    if not run.select("options"):
        return
    out.append("## Connection-string options\n\nEach repetition runs every set of options once, in a rotating order, "
               "each in a fresh process with the plug-in and the bare driver interleaved. \"vs defaults\" is the "
               "plug-in's throughput under the options divided by its throughput under the driver's defaults, "
               "repetition by repetition. The test servers themselves run without flushing to disk (see the notes): "
               "for PostgreSQL and MariaDB the client options change no durability.\n\n")
    for product in run.products:
        out.append(f"### {product}\n\n")
        rows = []
        for variant in run.distinct("variant", "options", product):
            meaning = run.options.get((product, variant), NOT_MEASURED)
            for size in sorted(run.distinct("bytes", "options", product)):
                for operation in OPERATIONS:
                    plugin = ("options", product, PLUGIN, variant, operation, size)
                    driver = ("options", product, DRIVER, variant, operation, size)
                    defaults = ("options", product, PLUGIN, "defaults", operation, size)
                    rows.append([variant, meaning, size_text(size), operation,
                                 throughput_text(run.throughput(*plugin), size),
                                 throughput_text(run.throughput(*driver), size),
                                 ratio_text(run.ratio(plugin, driver)), ratio_text(run.ratio(plugin, defaults))])
        table(out, ["Options", "A committed file", "Size", "Operation", PLUGIN, DRIVER, "plug-in / bare ODBC",
                    "plug-in vs defaults"], rows)


def write_bound(out, run):
    if not run.select("bound"):
        return
    out.append("## Operation time-out\n\nThe plug-in with \"OperationTimeout\" 0 (no bound: no deadline, no driver "
               "time-outs added, no watchdog) and 120 (the default), each repetition in a fresh process for each, "
               "alternating which goes first. \"with / without\" is the throughput with the bound divided by the "
               "throughput without it, repetition by repetition.\n\n")
    rows = []
    for product in run.products:
        for size in sorted(run.distinct("bytes", "bound", product)):
            for operation in OPERATIONS:
                without = ("bound", product, PLUGIN, "OperationTimeout 0", operation, size)
                bounded = ("bound", product, PLUGIN, "OperationTimeout 120", operation, size)
                rows.append([product, size_text(size), operation, throughput_text(run.throughput(*without), size),
                             throughput_text(run.throughput(*bounded), size), ratio_text(run.ratio(bounded, without))])
    table(out, ["Product", "Size", "Operation", "OperationTimeout 0", "OperationTimeout 120", "with / without"], rows)


def write_replication(out, run):
    if not run.select("replication"):
        return
    out.append("## Replicated servers\n\nThe plug-in alone, one host thread, on one server and on the replicated "
               "servers of the same product on this machine (Scripts/test-servers.sh start-replication): a PostgreSQL "
               "primary whose commits wait for its synchronous standby, and a three-node MariaDB Galera cluster "
               "reached through one node, reads waiting for the cluster's writes (wsrep_sync_wait=1). Each repetition "
               "runs both setups in a rotating order, each in a fresh process. \"replicated / single\" is the ratio "
               "of the throughputs, repetition by repetition.\n\n")
    rows = []
    for product in run.products:
        for replicated in [v for v in run.distinct("variant", "replication", product) if v != "single server"]:
            for size in sorted(run.distinct("bytes", "replication", product)):
                for operation in OPERATIONS:
                    single = ("replication", product, PLUGIN, "single server", operation, size)
                    cluster = ("replication", product, PLUGIN, replicated, operation, size)
                    rows.append([product, replicated, size_text(size), operation,
                                 throughput_text(run.throughput(*single), size),
                                 throughput_text(run.throughput(*cluster), size), ratio_text(run.ratio(cluster, single))])
    table(out, ["Product", "Replicated", "Size", "Operation", "single server", "replicated", "replicated / single"],
          rows)


# Each setup of the topology scenario against the direct connection to the same servers
TOPOLOGY_BASELINES = {
    "direct, UseServerSidePrepare=0": "direct",
    "PgBouncer session": "direct",
    "PgBouncer transaction, UseServerSidePrepare=0": "direct",
    "Patroni, through HAProxy": "Patroni primary, direct",
    "Galera, through HAProxy": "Galera node 1, direct",
}


def write_topology(out, run):
    if not run.select("topology"):
        return
    out.append("## Poolers and proxies\n\nThe plug-in alone, one host thread, through PgBouncer (each pooling mode, "
               "in front of the test PostgreSQL) and through HAProxy (in front of a Patroni cluster's primary, and of "
               "a Galera cluster), against a direct connection to the same server, all on this machine "
               "(Scripts/test-servers.sh start, start-failover, start-replication). Each repetition runs every setup "
               "in a rotating order, each in a fresh process. \"against direct\" is the ratio of the throughputs, "
               "repetition by repetition.\n\n")
    rows = []
    for product in run.products:
        for setup in [v for v in run.distinct("variant", "topology", product) if v in TOPOLOGY_BASELINES]:
            for size in sorted(run.distinct("bytes", "topology", product)):
                for operation in OPERATIONS:
                    through = ("topology", product, PLUGIN, setup, operation, size)
                    direct = ("topology", product, PLUGIN, TOPOLOGY_BASELINES[setup], operation, size)
                    rows.append([product, setup, size_text(size), operation,
                                 throughput_text(run.throughput(*direct), size),
                                 throughput_text(run.throughput(*through), size), ratio_text(run.ratio(through, direct))])
    table(out, ["Product", "Setup", "Size", "Operation", "direct", "this setup", "against direct"], rows)


def write_partitions(out, run):
    if not run.select("partitions"):
        return
    out.append("## One table against partitions\n\nThe plug-in alone, one host thread, on a table partitioned by uuid "
               "(PostgreSQL's hash, MariaDB's key, in an odd number of partitions) against one table on the same "
               "server, each holding as many rows of the objects' size, bulk-loaded through the native API; each "
               "repetition runs both, in a rotating order. \"against one table\" is the ratio of the throughputs, "
               "repetition by repetition.\n\n")
    rows = []
    for product in run.products:
        contenders = run.distinct("contender", "partitions", product)
        single = [c for c in contenders if c.endswith("one table")]
        for variant in run.distinct("variant", "partitions", product):
            for contender in [c for c in contenders if c not in single]:
                for size in sorted(run.distinct("bytes", "partitions", product)):
                    for operation in OPERATIONS:
                        split = ("partitions", product, contender, variant, operation, size)
                        whole = ("partitions", product, single[0], variant, operation, size)
                        rows.append([product, variant, ", ".join(contender.split(", ")[1:]), size_text(size), operation,
                                     throughput_text(run.throughput(*whole), size),
                                     throughput_text(run.throughput(*split), size), ratio_text(run.ratio(split, whole))])
    table(out, ["Product", "Rows", "Partitions", "Size", "Operation", "one table", "partitioned", "against one table"],
          rows)


def write_notes(out, run):
    if run.notes:
        out.append("## Notes\n\n" + "".join(f"- {product}: {text}\n" for product, text in run.notes) + "\n")


def chart_value(summary, scale):
    return f"{summary.median * scale:g}" if summary else "NaN"


def write_charts(directory, run):
    """One file per product and operation for throughput.gp, one per product, operation and size for pool.gp."""
    for product in run.products:
        for operation in OPERATIONS if run.select("throughput", product) else []:
            lines = ["KiB" + "".join(f'\t"{c}"' for c in CONTENDERS)]
            for size in sorted(run.distinct("bytes", "throughput", product)):
                lines.append(f"{size / 1024:g}" + "".join(
                    "\t" + chart_value(run.throughput("throughput", product, c, None, operation, size), size / MIB)
                    for c in CONTENDERS))
            write_lines(os.path.join(directory, f"chart-{product.lower()}-{operation}.dat"), lines)
        connections, threads = run.pool_sizes()
        for operation in ["create", "read"] if run.select("pool", product) else []:
            for size in sorted(run.distinct("bytes", "pool", product)):
                lines = ["threads" + "".join(f'\t"plug-in, pool {c}"' for c in connections) +
                         '\t"bare ODBC, one connection per thread"']
                for t in threads:
                    values = [run.throughput("pool", product, PLUGIN, pool_variant(c, t), operation, size)
                              for c in connections]
                    values.append(run.throughput("pool", product, DRIVER, pool_variant(t, t), operation, size))
                    lines.append(str(t) + "".join("\t" + chart_value(v, 1) for v in values))
                write_lines(os.path.join(directory, f"pool-chart-{product.lower()}-{operation}-{size // 1024}.dat"),
                            lines)


def write_lines(path, lines):
    with open(path, "w", encoding="utf-8") as file:
        file.write("\n".join(lines) + "\n")


def main(arguments):
    if len(arguments) not in (1, 2):
        sys.exit(__doc__.strip())
    run = Run(arguments[0])
    if not run.products:
        sys.exit(f"report.py: {arguments[0]} holds no samples")
    directory = arguments[1] if len(arguments) == 2 else os.path.dirname(os.path.abspath(arguments[0]))
    out = []
    for section in (write_header, write_goals, write_throughput, write_ranges, write_memory, write_table_size, write_pool,
                    write_big_writer, write_options, write_bound, write_replication, write_topology, write_partitions,
                    write_notes):
        section(out, run)
    write_lines(os.path.join(directory, "results.md"), ["".join(out).rstrip("\n")])
    write_charts(directory, run)
    print(f"Report written to {os.path.join(directory, 'results.md')}")


if __name__ == "__main__":
    main(sys.argv[1:])
