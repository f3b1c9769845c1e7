// Prints every table of a Jet file as read by mdb-reader, one JSON value per
// line: {"table": NAME, "columns": [{"name", "type"}...]} followed by one
// {"row": [...]} per row (or {"table": NAME, "error": TEXT}; a table with a
// column type mdb-reader does not know gives {"table": NAME, "unsupported": TEXT}).
// Values: null; booleans "true"/"false"; numbers and bigints as decimal
// text; dates "date:" + ISO-8601 (UTC); binary as lowercase hex; text as is.
// Usage: node dump.mjs FILE [--system]
import { readFileSync } from "node:fs";
import MDBReader from "mdb-reader";

const [file, ...flags] = process.argv.slice(2);
if (!file) {
  process.stderr.write("usage: node dump.mjs FILE [--system]\n");
  process.exit(2);
}
const system = flags.includes("--system");

function plain(v) {
  if (v === null || v === undefined) return null;
  if (typeof v === "boolean") return v ? "true" : "false";
  if (typeof v === "number" || typeof v === "bigint") return v.toString();
  if (v instanceof Date) return "date:" + (isNaN(v.getTime()) ? "invalid" : v.toISOString());
  if (Buffer.isBuffer(v)) return v.toString("hex");
  return String(v);
}

let reader;
try {
  reader = new MDBReader(readFileSync(file));
} catch (e) {
  process.stdout.write(JSON.stringify({ error: String(e && e.message ? e.message : e) }) + "\n");
  process.exit(1);
}
const names = reader.getTableNames({ normalTables: true, systemTables: system, linkedTables: false });
for (const name of names) {
  let lines = [];
  try {
    const table = reader.getTable(name);
    const columns = table.getColumns().map((c) => ({ name: c.name, type: c.type }));
    lines.push(JSON.stringify({ table: name, columns }));
    const order = columns.map((c) => c.name);
    for (const row of table.getData()) {
      lines.push(JSON.stringify({ row: order.map((n) => plain(row[n])) }));
    }
  } catch (e) {
    const text = String(e && e.message ? e.message : e);
    const kind = /unsupported column type/i.test(text) ? "unsupported" : "error";
    lines = [JSON.stringify({ table: name, [kind]: text })];
  }
  process.stdout.write(lines.join("\n") + "\n");
}
