// Prints the TOML file named by the first argument as JSON, read by an
// independent TOML reader, so a test can compare it with what it wrote.
import { readFileSync } from 'node:fs';
import { parse } from 'smol-toml';

const doc = parse(readFileSync(process.argv[2], 'utf8'));
process.stdout.write(JSON.stringify(doc) + '\n');
