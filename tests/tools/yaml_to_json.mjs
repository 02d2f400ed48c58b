// Prints the documents of the YAML file named by the first argument as one
// JSON list, read by an independent YAML 1.2 reader, so a test can check
// what it wrote; a document that does not parse ends it with status 1.
import { readFileSync } from 'node:fs';
import { parseAllDocuments } from 'yaml';

const docs = parseAllDocuments(readFileSync(process.argv[2], 'utf8'));
for (const doc of docs) {
  if (doc.errors.length > 0) {
    process.stderr.write(doc.errors[0].message + '\n');
    process.exit(1);
  }
}
process.stdout.write(JSON.stringify(docs.map((doc) => doc.toJSON())) + '\n');
