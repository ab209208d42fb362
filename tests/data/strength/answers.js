// Stands in for the strength script: the password picks the shape of the answer.
function passwordsStrength(password) {
  if (password === 'seven') {
    return { score: 7, warning: 'Off the scale' };
  }
  if (password === 'negative') {
    return { score: -1, warning: null };
  }
  if (password === 'fraction') {
    return { score: 2.7, warning: 'Rounded down' };
  }
  if (password === 'numeric warning') {
    return { score: 3, warning: 42 };
  }
  if (password === 'no score') {
    return { warning: 'Score left out' };
  }
  if (password === 'not an object') {
    return 'strong';
  }
  if (password === 'throws') {
    throw new Error('the estimator failed');
  }
  if (password.indexOf('busy until ') === 0) {
    var deadline = Number(password.slice('busy until '.length));
    while (Date.now() < deadline) {
      // A long estimate.
    }
    return { score: 1, warning: null };
  }
  return { score: password.length % 5, warning: 'length ' + password.length };
}
