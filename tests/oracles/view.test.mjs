// The view document means what the mail's HTML means, as a standard HTML parser (parse5) reads
// both:
// - the body the sanitiser writes reads back, in the view document, as the tree it wrote (no
//   element closed, moved or re-nested by the parser): for every HTML and message fixture, every
//   row of view-rows.json and the markup of the fuzz target's grammar;
// - each row's body is the one it expects;
// - where the compact tree builder builds the tree, it is the tree parse5 builds from the HTML.
// parse5 differs from the standard in three places these checks step around: a carriage return
// from a reference is not white space to it in a table, search is not special to it, and in a row
// it lets the end tag of a row group that is not open close the row.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { parse, parseFragment } from "parse5";

const probe = process.env.LUMARTH_PROBE;
const fixtures = process.env.LUMARTH_FIXTURES;
const probeJson = (...args) =>
    JSON.parse(execFileSync(probe, args, { maxBuffer: 1 << 30 }).toString("utf8"));

// What the probe makes of each HTML text: body, view, builder, tree, gumboBody, gumboTree.
function bodies(htmls) {
    const folder = mkdtempSync(join(tmpdir(), "lumarth-view-"));
    try {
        const file = join(folder, "inputs.json");
        writeFileSync(file, JSON.stringify(htmls));
        return probeJson("bodies", file);
    } finally {
        rmSync(folder, { recursive: true });
    }
}

const escapeText = (text) =>
    text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/\r/g, "&#13;");
const VOID = new Set(["area", "br", "col", "hr", "img", "wbr"]);

// The tree a body writes, as the outline of tests/fuzz/view_checks.h's written_outline: the
// serialiser writes every element but the void ones with its end tag, quotes every attribute and
// writes only these references.
function writtenOutline(body) {
    const references = { "&amp;": "&", "&lt;": "<", "&gt;": ">", "&quot;": '"', "&nbsp;": "\u00a0", "&#13;": "\r" };
    const decode = (text, where) => {
        assert.ok(!/[<>]/.test(text), `${where}: a raw "<" or ">" in ${JSON.stringify(text)}`);
        return text.replace(/&[^;]*;?/g, (reference) => {
            assert.ok(reference in references, `${where}: the reference ${reference}`);
            return references[reference];
        });
    };
    let out = "";
    const open = [];
    let at = 0;
    while (at < body.length) {
        if (body[at] !== "<") {
            const end = body.indexOf("<", at) < 0 ? body.length : body.indexOf("<", at);
            out += escapeText(decode(body.slice(at, end), "text"));
            at = end;
            continue;
        }
        if (body.startsWith("</", at)) {
            const end = body.indexOf(">", at);
            const name = body.slice(at + 2, end);
            assert.equal(name, open.pop(), `an end tag </${name}> of another element in ${body}`);
            out += "</>";
            at = end + 1;
            continue;
        }
        const tag = /^<([a-z0-9]+)((?: [a-z-]+="[^"]*")*)>/.exec(body.slice(at));
        assert.ok(tag, `a start tag the serialiser does not write, at ${at} of ${body}`);
        const attributes = [...tag[2].matchAll(/ ([a-z-]+)="([^"]*)"/g)];
        out += `<${tag[1]}${attributes.map(([, name, value]) => ` ${name}="${decode(value, name)}"`).join("")}>`;
        at += tag[0].length;
        if (VOID.has(tag[1])) {
            out += "</>";
            continue;
        }
        open.push(tag[1]);
        if (tag[1] === "style") at = body.indexOf("</style>", at);
        // The parser drops a line feed right after a pre's start tag.
        if (tag[1] === "pre" && body[at] === "\n") at++;
    }
    assert.deepEqual(open, [], `elements left open in ${body}`);
    return out;
}

// The same outline of what parse5 built, with attributes (the view's body) or without (a tree).
function outline(node, attributes) {
    let out = "";
    for (const child of node.childNodes ?? []) {
        if (child.nodeName === "#comment") continue;
        if (child.nodeName === "#text") {
            if (node.tagName !== "style") out += escapeText(child.value);
            continue;
        }
        const attrs = attributes ? child.attrs.map((a) => ` ${a.name}="${a.value}"`).join("") : "";
        out += `<${child.tagName}${attrs}>${outline(child.content ?? child, attributes)}</>`;
    }
    return out;
}

// parse5 fosters a carriage return out of a table where the standard keeps it as white space.
const withoutReturns = (text) => text.replaceAll("&#13;", "");

function viewBody(view) {
    const html = parse(view).childNodes.find((n) => n.nodeName === "html");
    return html.childNodes.find((n) => n.nodeName === "body");
}

function assertReadsBackAsWritten(body, view, where) {
    assert.equal(
        withoutReturns(outline(viewBody(view), true)),
        withoutReturns(writtenOutline(body)),
        `${where}: the view document reads back as another tree than the body writes\nbody: ${body}`,
    );
}

const rows = JSON.parse(readFileSync(join(fixtures, "view-rows.json"), "utf8")).rows;
const drawnRows = JSON.parse(readFileSync(join(fixtures, "words-drawn-rows.json"), "utf8")).rows;
const htmlFixtures = ["html", "tokenizer"].flatMap((folder) =>
    readdirSync(join(fixtures, folder))
        .filter((name) => name.endsWith(".html"))
        .map((name) => join(fixtures, folder, name)),
);
const grammar = [...probeJson("grammar", "1", "1500"), ...probeJson("grammar", "2", "1500")];

test("each row's body is the one it expects, and the view document reads it back", () => {
    assert.ok(rows.length > 20);
    const results = bodies(rows.map((row) => row.html));
    rows.forEach((row, i) => {
        assert.equal(results[i].body, row.body, row.name);
        assertReadsBackAsWritten(row.body, results[i].view, row.name);
    });
});

test("each row of words-drawn-rows.json has the body it expects, and its view reads it back", () => {
    const results = bodies(drawnRows.map((row) => row.html));
    drawnRows.forEach((row, i) => {
        assert.equal(results[i].body, row.body, row.name);
        assertReadsBackAsWritten(row.body, results[i].view, row.name);
    });
});

test("every fixture's view document reads back as the body the sanitiser wrote", () => {
    const results = bodies(htmlFixtures.map((file) => readFileSync(file, "utf8")));
    results.forEach((result, i) => assertReadsBackAsWritten(result.body, result.view, htmlFixtures[i]));
    const folder = join(fixtures, "messages");
    let views = 0;
    for (const name of readdirSync(folder).filter((n) => n.endsWith(".eml"))) {
        const result = JSON.parse(
            execFileSync(probe, ["message", join(folder, name)], { maxBuffer: 256 << 20 }).toString("utf8"),
        );
        if (!result.view) continue;
        const body = viewBody(result.view);
        assert.ok(body, name);
        // The message's view document holds the body between the template's <body> and </body>.
        const written = result.view.slice(result.view.indexOf("<body>") + 6, result.view.lastIndexOf("</body>"));
        assertReadsBackAsWritten(written, result.view, name);
        views++;
    }
    assert.ok(views > 0);
});

test("the view document of the fuzz grammar's markup reads back as the body written", () => {
    for (const result of grammar) assertReadsBackAsWritten(result.body, result.view, JSON.stringify(result.html));
});

// What the pre-pass leaves out of the tree before any builder sees it, and how it writes xmp and
// plaintext (their text as text, in an element of no particular rule after an empty section):
// SVG and MathML leave the text they show, and the HTML in an element that takes it, inside a
// marquee that stands for that element (an empty one may be left out); what they never draw goes
// with its content.
const LEFT_OUT = new Set(["script", "noscript", "iframe", "noembed", "noframes", "title", "textarea", "template", "select"]);
const FOREIGN_HIDDEN = new Set(["script", "style", "title", "desc", "metadata", "annotation", "annotation-xml"]);
const HTML_NS = "http://www.w3.org/1999/xhtml";
const TAKES_HTML = {
    "http://www.w3.org/2000/svg": new Set(["foreignObject", "desc", "title"]),
    "http://www.w3.org/1998/Math/MathML": new Set(["mi", "mo", "mn", "ms", "mtext"]),
};
function parse5Tree(html, context) {
    const strip = (node) => {
        const children = [];
        for (const child of node.childNodes ?? []) {
            const foreign = child.namespaceURI && child.namespaceURI !== HTML_NS;
            if (foreign ? FOREIGN_HIDDEN.has(child.tagName) : LEFT_OUT.has(child.tagName)) continue;
            strip(child.content ?? child);
            if (!foreign) {
                children.push(child);
            } else if (TAKES_HTML[child.namespaceURI]?.has(child.tagName)) {
                children.push({ ...child, tagName: "marquee", namespaceURI: HTML_NS });
            } else {
                children.push(...(child.childNodes ?? []));
            }
        }
        node.childNodes = children;
        return node;
    };
    return outline(strip(parseFragment(context, html)), false);
}
// A formatting element in SVG's title or description (or MathML's annotation of HTML) is written
// without its content where the SVG stands, for the tree builder to make it again where a browser
// does; it is no part of the tree parse5 builds.
const FORMATTING = new Set(["a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"]);
function formattingInHiddenHtml(html, context) {
    const visit = (node, hidden) =>
        (node.childNodes ?? []).some((child) => {
            const foreign = child.namespaceURI && child.namespaceURI !== HTML_NS;
            if (hidden && !foreign && FORMATTING.has(child.tagName)) return true;
            return visit(child.content ?? child, hidden || (foreign && FOREIGN_HIDDEN.has(child.tagName)));
        });
    return visit(parseFragment(context, html), false);
}
const withoutEmptyStandIns = (tree) => {
    for (let last = ""; last !== tree; ) [last, tree] = [tree, tree.replaceAll("<marquee></>", "")];
    return tree;
};
const asPrepassWrites = (tree) =>
    withoutEmptyStandIns(withoutReturns(tree))
        .replaceAll("<section></>", "")
        .replaceAll("<x-xmp>", "<xmp>")
        .replaceAll("<x-plaintext>", "<plaintext>");

test("where the compact tree builder builds the tree, it is the tree parse5 builds", () => {
    const document = parse("<!doctype html><html><head></head><body></body></html>");
    const context = document.childNodes.find((n) => n.nodeName === "html").childNodes[1];
    let compared = 0;
    for (const result of grammar) {
        const { html } = result;
        // The pre-pass leaves out formatting start tags past sixteen that may still be active.
        const formatting = html.match(/<(a|b|big|code|em|font|i|nobr|s|small|strike|strong|tt|u)[ >]/g) ?? [];
        if (result.builder !== "compact" || formatting.length > 14) continue;
        if (/search|&#13;|<\/(tbody|tfoot|thead)>/.test(html)) continue;  // parse5's own rules
        if (formattingInHiddenHtml(html, context)) continue;
        assert.equal(
            asPrepassWrites(result.tree),
            asPrepassWrites(parse5Tree(html, context)),
            JSON.stringify(html),
        );
        compared++;
    }
    assert.ok(compared > 500, `${compared} trees compared`);
});
