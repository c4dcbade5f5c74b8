// Direction controls that people typed never reach past their own text, anywhere on the page: a
// text node holding an override (or an isolate) that it does not close loses it as soon as it is
// drawn, so a name cannot turn the words or the price after it round. Text built from a name and
// other words sets the name apart itself (`isolate` in data/lib).
import { balanceDirection, hasDirectionControls } from '../../../../data/lib';

// Text a person is editing stays exactly as typed.
const LEAVE = 'textarea, script, style, [contenteditable]';

function mend(node: Text): void {
  if (!hasDirectionControls(node.data)) return;
  if (node.parentElement?.closest(LEAVE)) return;
  node.data = balanceDirection(node.data);
}

function mendAll(node: Node): void {
  if (node.nodeType === Node.TEXT_NODE) {
    mend(node as Text);
    return;
  }
  if (node.nodeType !== Node.ELEMENT_NODE && node.nodeType !== Node.DOCUMENT_FRAGMENT_NODE) return;
  const walker = (node.ownerDocument ?? document).createTreeWalker(node, NodeFilter.SHOW_TEXT);
  for (let t = walker.nextNode(); t; t = walker.nextNode()) mend(t as Text);
}

// Watches `root` from now on; the answer stops watching.
export function guardTextDirection(root: Node): () => void {
  mendAll(root);
  const watcher = new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === 'characterData') mend(r.target as Text);
      else r.addedNodes.forEach(mendAll);
    }
  });
  watcher.observe(root, { subtree: true, childList: true, characterData: true });
  return () => watcher.disconnect();
}
