// Keeps every password it is given, as an estimator's caches and last-match state do. The first
// password an engine sees scores 4 and every later one 0, so an answer tells whether the engine
// that gave it had seen a password before.
var seen = [];
function passwordsStrength(password) {
  seen.push(password);
  return { score: seen.length === 1 ? 4 : 0, warning: null };
}
