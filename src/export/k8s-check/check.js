// Validates YAML documents on stdin as batch/v1 CronJobs: each against the
// schema kubernetes-models generates from Kubernetes' OpenAPI (types,
// required fields, enumerations, integer formats, all the way down to the
// containers), each key against the property names that schema knows (the
// schema itself lets unknown ones by), and each name as the API server
// takes a CronJob's (a DNS subdomain of at most 52 characters). Prints one
// line a document; exits 1 if any fails.
"use strict";
const fs = require("fs");
const path = require("path");
const yaml = require("js-yaml");
const { CronJob } = require("kubernetes-models/batch/v1");

// The metadata's schemas come with the API machinery package.
const known = new Set();
for (const pkg of ["kubernetes-models", "@kubernetes-models/apimachinery"]) {
  const schemas = path.join(path.dirname(require.resolve(`${pkg}/package.json`)), "_schemas");
  for (const file of fs.readdirSync(schemas)) {
    if (!file.endsWith(".js")) continue;
    const text = fs.readFileSync(path.join(schemas, file), "utf8");
    for (const m of text.matchAll(/parentDataProperty:"([A-Za-z0-9_$.\/-]+)"/g)) known.add(m[1]);
  }
}

function unknownKeys(value, where, out) {
  if (Array.isArray(value)) {
    value.forEach((v, i) => unknownKeys(v, `${where}[${i}]`, out));
  } else if (value && typeof value === "object") {
    for (const [key, v] of Object.entries(value)) {
      // Label keys and values are the user's, not the schema's.
      if (where.endsWith(".labels") || where.endsWith(".annotations")) continue;
      if (!known.has(key)) out.push(`${where}.${key}`);
      unknownKeys(v, `${where}.${key}`, out);
    }
  }
}

const docs = yaml.loadAll(fs.readFileSync(0, "utf8")).filter((d) => d !== null);
let failed = false;
for (const doc of docs) {
  const name = doc && doc.metadata && doc.metadata.name;
  const problems = [];
  if (doc.apiVersion !== "batch/v1" || doc.kind !== "CronJob") problems.push("not a batch/v1 CronJob");
  try {
    new CronJob(doc).validate();
  } catch (e) {
    problems.push(String(e.message || e));
  }
  const unknown = [];
  unknownKeys(doc, "", unknown);
  for (const key of unknown) problems.push(`unknown field ${key}`);
  if (typeof name !== "string" || name.length > 52 ||
      !/^[a-z0-9]([-a-z0-9]*[a-z0-9])?(\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*$/.test(name)) {
    problems.push(`bad name ${JSON.stringify(name)}`);
  }
  if (problems.length) failed = true;
  console.log(`${name}: ${problems.length ? problems.join("; ") : "valid"}`);
}
console.log(`${docs.length} documents`);
process.exit(failed ? 1 : 0);
