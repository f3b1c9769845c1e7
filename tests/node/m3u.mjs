// Reads an M3U playlist with iptv-playlist-parser, an M3U reader TV apps
// use, and prints what it found as one JSON value: the header's guide
// addresses and, per entry, its name, address, known attributes, every
// attribute of its #EXTINF line, its duration and its option lines.
// Usage: node m3u.mjs FILE [--gbk]
import { readFileSync } from "node:fs";
import parser from "iptv-playlist-parser";

const [file, ...flags] = process.argv.slice(2);
if (!file) {
  process.stderr.write("usage: node m3u.mjs FILE [--gbk]\n");
  process.exit(2);
}
const bytes = readFileSync(file);
let text = new TextDecoder(flags.includes("--gbk") ? "gbk" : "utf-8").decode(bytes);
if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);

let playlist;
try {
  playlist = parser.parse(text);
} catch (e) {
  process.stdout.write(JSON.stringify({ error: String(e) }) + "\n");
  process.exit(1);
}
const items = playlist.items.map((item) => {
  const lines = item.raw.split(/\r?\n/);
  const info = lines.find((l) => l.trim().startsWith("#EXTINF:")) || "";
  const attributes = [...info.matchAll(/([A-Za-z0-9_-]+)="([^"]*)"/g)].map((m) => [m[1], m[2]]);
  const duration = (info.match(/^\s*#EXTINF:\s*(-?[0-9.]+)/) || [])[1] || "";
  const options = lines.map((l) => l.trim()).filter((l) => /^#(EXTVLCOPT|KODIPROP|EXTHTTP):/.test(l));
  return {
    name: item.name,
    url: item.url,
    tvg: item.tvg,
    group: item.group.title,
    http: item.http,
    catchup: item.catchup,
    timeshift: item.timeshift,
    lang: item.lang,
    duration,
    attributes,
    options,
  };
});
process.stdout.write(JSON.stringify({ header: playlist.header.attrs, items }) + "\n");
