"""The benchmark's table: one row a figure, name, value and unit, printed aligned."""

import statistics


def median(values):
    return statistics.median(values) if values else None


def table_row(rows):
    """A function that adds a row to rows: row(name, value, unit, digits=0); None shows "-"."""
    def row(name, value, unit, digits=0):
        rows.append((name, "-" if value is None else f"{value:,.{digits}f}", unit))
    return row


def print_table(rows):
    width = max(len(r[0]) for r in rows)
    for name, value, unit in rows:
        print(f"{name:<{width}}  {value:>14}  {unit}")
