// Rates by length, as answers.js does, and numbers its estimates in the warning: a report then
// shows which estimate each finding came from, and a repeated estimate shows as a higher number.
var estimates = 0;
function passwordsStrength(password) {
  estimates += 1;
  return { score: password.length % 5, warning: 'estimate ' + estimates };
}
