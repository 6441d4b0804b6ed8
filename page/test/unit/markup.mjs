// A strict reader for the markup the screen builders write: it accepts only
// the tags and attributes the screens use, attribute values in double quotes
// without markup characters, and text without "<" or ">". Anything a hostile
// value could smuggle in (a tag, an attribute, a broken quote) fails it.
import assert from 'node:assert/strict';

const TAGS = new Set(
  'section div p a span button form input label select option fieldset legend h2 h3 h4 ul li details summary table thead tbody tr th td b i header footer'.split(' '),
);
const VOID = new Set(['input']);
const ATTRS = new Set(
  'class href data-act data-form data-open data-meeting data-link data-id type name value placeholder required checked selected disabled style'.split(' '),
);
const TAG = /<(\/?)([a-z][a-z0-9]*)((?:\s+[a-z-]+(?:="[^"<>]*")?)*)\s*>/y;
const ATTR = /\s+([a-z-]+)(?:="([^"<>]*)")?/g;

const ENTITIES = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': "'" };
export const unescape = (text) => {
  assert.doesNotMatch(text.replace(/&(amp|lt|gt|quot|#39);/g, ''), /&/, `a bare "&" in ${JSON.stringify(text)}`);
  return text.replace(/&(amp|lt|gt|quot|#39);/g, (m) => ENTITIES[m]);
};

// Returns a small tree: { tag, attrs, children } with text children as strings.
export function parse(html) {
  const root = { tag: '#root', attrs: {}, children: [] };
  const stack = [root];
  let i = 0;
  while (i < html.length) {
    const lt = html.indexOf('<', i);
    const text = html.slice(i, lt === -1 ? html.length : lt);
    assert.ok(!text.includes('>'), `a bare ">" in text ${JSON.stringify(text)}`);
    if (text) stack.at(-1).children.push(unescape(text));
    if (lt === -1) break;
    TAG.lastIndex = lt;
    const m = TAG.exec(html);
    assert.ok(m, `not a tag the screens write at ${JSON.stringify(html.slice(lt, lt + 60))}`);
    const [whole, closing, tag, attrText] = m;
    assert.ok(TAGS.has(tag), `unexpected tag <${tag}>`);
    if (closing) {
      const open = stack.pop();
      assert.equal(open.tag, tag, `</${tag}> closes <${open.tag}>`);
    } else {
      const attrs = {};
      for (const [, name, value] of attrText.matchAll(ATTR)) {
        assert.ok(ATTRS.has(name), `unexpected attribute ${name} on <${tag}>`);
        assert.ok(!(name in attrs), `attribute ${name} twice on <${tag}>`);
        attrs[name] = value === undefined ? true : unescape(value);
      }
      if (attrs.style !== undefined) assert.match(attrs.style, /^width:\d+(\.\d+)?%$/);
      const node = { tag, attrs, children: [] };
      stack.at(-1).children.push(node);
      if (!VOID.has(tag)) stack.push(node);
    }
    i = lt + whole.length;
  }
  assert.equal(stack.length, 1, `unclosed <${stack.at(-1).tag}>`);
  return root;
}

export function textOf(node) {
  if (typeof node === 'string') return node;
  return node.children.map(textOf).join('');
}

export function* walk(node) {
  if (typeof node === 'string') return;
  yield node;
  for (const child of node.children) yield* walk(child);
}

// Elements matching a small selector: "tag", ".class", "tag.class", "[attr]", "[attr=value]".
export function all(root, selector) {
  const m = /^([a-z0-9]*)((?:\.[a-z-]+)*)(?:\[([a-z-]+)(?:=([^\]]*))?\])?$/.exec(selector);
  assert.ok(m, `selector ${selector}`);
  const [, tag, classText, attr, value] = m;
  const classes = classText.split('.').filter(Boolean);
  return [...walk(root)].filter((n) => {
    if (tag && n.tag !== tag) return false;
    const own = String(n.attrs.class || '').split(/\s+/);
    if (!classes.every((c) => own.includes(c))) return false;
    if (attr && !(attr in n.attrs)) return false;
    if (attr && value !== undefined && n.attrs[attr] !== value) return false;
    return true;
  });
}

export function one(root, selector) {
  const found = all(root, selector);
  assert.equal(found.length, 1, `expected one ${selector}, found ${found.length}`);
  return found[0];
}
