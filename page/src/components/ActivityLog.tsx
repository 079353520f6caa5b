export function ActivityLog({ lines }: { lines: string[] }) {
  return (
    <section className="panel activity-log">
      <h2>Activity</h2>
      <div className="activity-lines">
        {lines.length === 0 ? (
          <p className="muted">No activity yet.</p>
        ) : (
          <ul className="activity-list">
            {lines.map((line, i) => (
              <li key={i}>{line}</li>
            ))}
          </ul>
        )}
      </div>
    </section>
  );
}
