// The interface's exposure model (web/src/model), run by the double so that the score of each scan
// is the score the interface computes from the graph the double serves: the overview's dial and
// its "Scan completed — Linkability <n>" line then agree. The model's TypeScript is bundled once,
// at start-up, with the esbuild that the interface's build installs in web/node_modules, and the
// bundle is imported from memory.
import { createRequire } from 'node:module';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const DEFAULT_WEB_DIR = resolve(dirname(fileURLToPath(import.meta.url)), '../../../web');

// The observer lenses; the interface opens on "persistent", and a scan's score is that lens's.
export const LENSES = Object.freeze(['casual', 'persistent', 'aggregator']);
export const SCAN_LENS = 'persistent';

let model = null;

export async function loadModel(webDir = DEFAULT_WEB_DIR) {
    let esbuild;
    try {
        esbuild = createRequire(resolve(webDir, 'package.json'))('esbuild');
    } catch (error) {
        throw new Error(
            `the interface's exposure model is bundled with esbuild from ${webDir}/node_modules, ` +
                `which is missing (npm ci in web/, or make build): ${error.message}`,
        );
    }
    let code;
    try {
        const result = await esbuild.build({
            entryPoints: [resolve(webDir, 'src/model/index.ts')],
            bundle: true,
            format: 'esm',
            platform: 'neutral',
            write: false,
            logLevel: 'silent',
        });
        code = result.outputFiles[0].text;
    } finally {
        // esbuild keeps a service process for later builds; there are none.
        await esbuild.stop();
    }
    model = await import(`data:text/javascript;base64,${Buffer.from(code).toString('base64')}`);
    return model;
}

// The model input of a graph (nodes, edges, groups, separations as the double serves them). A
// fresh one every call: the model remembers what it derived per input object.
function identityOf(graph) {
    if (model === null) throw new Error('the exposure model is not loaded (loadModel at start-up)');
    return model.to_identity_model({
        nodes: graph.nodes,
        edges: graph.edges,
        groups: graph.groups,
        separations: graph.separations,
    });
}

// The score of a graph under each lens.
export function lensScores(graph) {
    const identity = identityOf(graph);
    return Object.fromEntries(LENSES.map((lens) => [lens, model.score_breakdown(identity, lens).score]));
}

// The fix the fixes page ranks first for a graph (the scan's lens), or null when there is none.
export function bestFix(graph) {
    const identity = identityOf(graph);
    return model.rank_fixes(identity, model.candidate_fixes(identity), SCAN_LENS)[0] ?? null;
}

// The candidate fix with that id on a graph, with the score points it removes under the scan's
// lens (what the fixes page lists beside it), or null when the graph offers no such fix.
export function fixOf(graph, fixId) {
    const identity = identityOf(graph);
    const fix = model.candidate_fixes(identity).find((candidate) => candidate.id === fixId);
    if (fix === undefined) return null;
    return { kind: fix.kind, title: fix.title, delta: model.simulate_fixes(identity, fix.actions, SCAN_LENS).delta };
}
