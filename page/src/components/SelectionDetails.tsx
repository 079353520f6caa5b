import type { TreeNode } from '../types';
import { detailsText, enabledText, orNa } from '../logic/display';
import { presentId } from '../logic/tree';

export function SelectionDetails({ node }: { node: TreeNode | undefined }) {
  return (
    <section className="panel selection-details">
      <h2>Selection Details</h2>
      {node ? (
        <dl className="details-grid">
          <Field label="Name" value={node.name} />
          <Field label="Kind" value={node.kind} />
          <Field label="Unique ID" value={orNa(presentId(node.uniqueId))} />
          <Field label="Enabled" value={enabledText(node.enabled)} />
          <Field label="Geometry signature" value={orNa(node.geometrySignature)} />
          <Field label="Output summary" value={orNa(node.outputSummary)} />
          <div className="details-field details-wide">
            <dt>Details</dt>
            <dd>
              <pre className="details-json">{detailsText(node.details)}</pre>
            </dd>
          </div>
        </dl>
      ) : (
        <p className="muted">Select a node to inspect metadata and IDs.</p>
      )}
    </section>
  );
}

function Field({ label, value }: { label: string; value: string }) {
  return (
    <div className="details-field">
      <dt>{label}</dt>
      <dd>{value}</dd>
    </div>
  );
}
