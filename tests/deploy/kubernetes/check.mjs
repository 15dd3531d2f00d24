// Checks rendered Kubernetes manifests of the worlds, offline:
//   node check.mjs RENDERED.yaml
// 1. every object against the Kubernetes schemas (the models of the
//    kubernetes-models package: types, required fields, enumerations,
//    formats);
// 2. what a world needs: a StatefulSet whose pods keep their data folder on a
//    claim of their own (volumeClaimTemplates), the control socket's folder
//    in an emptyDir, a grace period of at least 60 s for the final save,
//    liveness and readiness probes that never open a TCP connection to the
//    game port, and one Service per world that selects exactly that world's
//    pod.
// Prints one line per fault and exits 1 when there is any; exit 0 and a
// summary otherwise.
import { readFileSync } from "node:fs";
import { parseAllDocuments } from "yaml";

const kGamePort = 7171;
const kMinGraceSeconds = 60;
const kDataPath = "/data";
const kRunPath = "/run/quellmoor";

const faults = [];
const fault = (where, text) => faults.push(`${where}: ${text}`);

async function modelFor(apiVersion, kind) {
  // The package's folders follow apiVersion: "v1" for the core group,
  // "apps/v1" and the like for the others.
  if (!/^[a-z0-9.]+(\/[a-z0-9]+)?$/.test(apiVersion) || !/^[A-Za-z]+$/.test(kind)) return undefined;
  try {
    return (await import(`kubernetes-models/${apiVersion}/${kind}`))[kind];
  } catch {
    return undefined;
  }
}

async function validateSchema(object, where) {
  const Model = await modelFor(object.apiVersion ?? "", object.kind ?? "");
  if (!Model) return fault(where, `no Kubernetes schema for apiVersion ${object.apiVersion} kind ${object.kind}`);
  try {
    new Model(object).validate();
  } catch (error) {
    fault(where, `does not match the schema: ${error.message}`);
  }
}

const isGamePort = (port, container) =>
  port === kGamePort ||
  port === String(kGamePort) ||
  (container.ports ?? []).some((p) => p.containerPort === kGamePort && p.name !== undefined && p.name === port);

function checkProbes(container, where) {
  for (const kind of ["startupProbe", "livenessProbe", "readinessProbe"]) {
    const probe = container[kind];
    if (!probe) continue;
    if (probe.tcpSocket && isGamePort(probe.tcpSocket.port, container))
      fault(where, `${kind} opens TCP connections to the game port ${kGamePort}: each one takes a slot of the round`);
    if (probe.httpGet && isGamePort(probe.httpGet.port, container))
      fault(where, `${kind} sends HTTP to the game port ${kGamePort}`);
  }
  for (const kind of ["livenessProbe", "readinessProbe"]) {
    const probe = container[kind];
    if (!probe) fault(where, `has no ${kind}`);
    else if (!probe.exec && !probe.httpGet) fault(where, `${kind} is neither exec (quellmoorctl status) nor httpGet (/healthz)`);
  }
}

// An object's desired state: the one field of every Kubernetes object that
// the API requires under that short name.
function desiredStateOf(object) {
  return object?.["spec"] ?? {};
}

function checkStatefulSet(set, where) {
  const desired = desiredStateOf(set);
  const pod = desiredStateOf(desired.template);
  const grace = pod.terminationGracePeriodSeconds;
  if (typeof grace !== "number" || grace < kMinGraceSeconds)
    fault(where, `terminationGracePeriodSeconds is ${grace ?? "unset (30)"}, less than ${kMinGraceSeconds} s for a save`);

  const claims = new Set((desired.volumeClaimTemplates ?? []).map((c) => c.metadata?.name));
  const podVolumes = new Map((pod.volumes ?? []).map((v) => [v.name, v]));
  const server = (pod.containers ?? []).find((c) => (c.ports ?? []).some((p) => p.containerPort === kGamePort));
  if (!server) return fault(where, `no container serves the game port ${kGamePort}`);
  for (const container of [...(pod.initContainers ?? []), ...(pod.containers ?? [])])
    checkProbes(container, `${where} container ${container.name}`);

  const mountAt = (path) => (server.volumeMounts ?? []).find((m) => m.mountPath === path);
  const data = mountAt(kDataPath);
  if (!data) fault(where, `${kDataPath} is not mounted: the world would live in the container`);
  else if (!claims.has(data.name) || podVolumes.has(data.name))
    fault(where, `${kDataPath} is not on a claim of volumeClaimTemplates: the pods would not keep one world each`);
  const run = mountAt(kRunPath);
  if (!run) fault(where, `${kRunPath} (the control socket) is not mounted`);
  else if (!podVolumes.get(run.name)?.emptyDir) fault(where, `${kRunPath} (the control socket) is not an emptyDir`);
  return { name: set.metadata?.name, replicas: desired.replicas ?? 1 };
}

const text = readFileSync(process.argv[2], "utf8");
const objects = [];
for (const document of parseAllDocuments(text)) {
  if (document.errors.length) fault("YAML", document.errors.map((e) => e.message).join("; "));
  const object = document.toJS();
  if (object) objects.push(object);
}

const sets = [];
const worldServices = new Map();
for (const object of objects) {
  const where = `${object.kind} ${object.metadata?.name}`;
  await validateSchema(object, where);
  if (object.kind === "Deployment" || object.kind === "ReplicaSet" || object.kind === "Pod")
    fault(where, "a world runs in a StatefulSet, one persistent pod and claim per world");
  if (object.kind === "StatefulSet") sets.push(checkStatefulSet(object, where));
  if (object.kind === "Service" && desiredStateOf(object).clusterIP !== "None") {
    const pod = desiredStateOf(object).selector?.["statefulset.kubernetes.io/pod-name"];
    if (!pod) fault(where, "selects no single world's pod (statefulset.kubernetes.io/pod-name)");
    else if (worldServices.has(pod)) fault(where, `selects ${pod}, as ${worldServices.get(pod)} does`);
    else worldServices.set(pod, object.metadata?.name);
  }
}
if (sets.length === 0) fault("manifests", "no StatefulSet");
const pods = new Set();
for (const set of sets.filter((s) => s)) {
  for (let i = 0; i < set.replicas; ++i) {
    pods.add(`${set.name}-${i}`);
    if (!worldServices.has(`${set.name}-${i}`)) fault(`StatefulSet ${set.name}`, `world ${set.name}-${i} has no Service`);
  }
}
for (const [pod, service] of worldServices)
  if (!pods.has(pod)) fault(`Service ${service}`, `selects ${pod}, which no StatefulSet runs`);

if (faults.length) {
  for (const line of faults) console.error(line);
  process.exit(1);
}
console.log(
  `${objects.length} objects valid; ${sets.map((s) => `${s.name}: ${s.replicas} worlds`).join(", ")}; ` +
    `Services for ${[...worldServices.keys()].join(", ")}`,
);
