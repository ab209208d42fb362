// The field finder over small HTML fixtures: which inputs a fill would use, and what a
// submitted form offers to save.
import assert from 'node:assert/strict';
import {test} from 'node:test';
import {parseHTML} from 'linkedom';
import {findFields, submissionOf} from '../../extension/src/field_finder.js';

const documentOf = (body) => parseHTML(`<!doctype html><html><body>${body}</body></html>`).document;
const nameOf = (input) => (input ? input.getAttribute('name') : null);

const fillCases = [
  {
    title: 'plain sign-in form',
    html: '<form><input name=user><input type=password name=pass><button>Go</button></form>',
    username: 'user', password: 'pass', newPasswords: [], oneTimeCode: null,
  },
  {
    title: 'user name is the text input nearest before the password, not a search box',
    html: '<input type=search name=q><form><input name=nickname><input type=email name=mail>' +
      '<input type=password name=pass></form>',
    username: 'mail', password: 'pass', newPasswords: [], oneTimeCode: null,
  },
  {
    title: 'hidden, disabled and invisible inputs are skipped',
    html: '<form><input name=login><input type=text name=trap style="display:none">' +
      '<input type=password name=decoy hidden><input type=password name=off disabled>' +
      '<input type=password name=pass></form>',
    username: 'login', password: 'pass', newPasswords: [], oneTimeCode: null,
  },
  {
    title: 'first step of a two-step sign-in',
    html: '<form><input type=email name=identifier autocomplete=username><button>Next</button></form>',
    username: 'identifier', password: null, newPasswords: [], oneTimeCode: null,
  },
  {
    title: 'a lone text input outside a form is no user name',
    html: '<input name=comment><button>Post</button>',
    username: null, password: null, newPasswords: [], oneTimeCode: null,
  },
  {
    title: 'sign-up with a repeated password',
    html: '<form><input type=email name=email><input type=password name=choose>' +
      '<input type=password name=repeat></form>',
    username: 'email', password: null, newPasswords: ['choose', 'repeat'], oneTimeCode: null,
  },
  {
    title: 'password change: current, new and confirmation',
    html: '<form><input type=password name=old><input type=password name=next>' +
      '<input type=password name=again></form>',
    username: null, password: 'old', newPasswords: ['next', 'again'], oneTimeCode: null,
  },
  {
    title: 'autocomplete outranks the names',
    html: '<form><input name=u autocomplete=username><input type=password name=new-pass ' +
      'autocomplete=current-password><input type=password name=x autocomplete=new-password></form>',
    username: 'u', password: 'new-pass', newPasswords: ['x'], oneTimeCode: null,
  },
  {
    title: 'one-time code form',
    html: '<form><input name=code autocomplete=one-time-code inputmode=numeric><button>Verify</button></form>',
    username: null, password: null, newPasswords: [], oneTimeCode: 'code',
  },
  {
    title: 'one-time code beside the password is not the user name',
    html: '<form><input name=email><input type=password name=pass><input name=otp></form>',
    username: 'email', password: 'pass', newPasswords: [], oneTimeCode: 'otp',
  },
  {
    title: 'the form with the password wins over another form',
    html: '<form><input name=newsletter-email type=email></form>' +
      '<form><input name=user><input type=password name=pass></form>',
    username: 'user', password: 'pass', newPasswords: [], oneTimeCode: null,
  },
];

for (const fixture of fillCases) {
  test(`finds the fields: ${fixture.title}`, () => {
    const found = findFields(documentOf(fixture.html));
    assert.deepEqual({
      username: nameOf(found.username),
      password: nameOf(found.password),
      newPasswords: found.newPasswords.map(nameOf),
      oneTimeCode: nameOf(found.oneTimeCode),
    }, {
      username: fixture.username, password: fixture.password, newPasswords: fixture.newPasswords,
      oneTimeCode: fixture.oneTimeCode,
    });
  });
}

test('finds a form added after the document was read', () => {
  const document = documentOf('<div id=later></div>');
  assert.equal(findFields(document).password, null);
  document.getElementById('later').innerHTML = '<form><input name=user><input type=password name=pass></form>';
  assert.equal(nameOf(findFields(document).password), 'pass');
});

const submissionCases = [
  {
    title: 'sign-in',
    html: '<form><input name=user value=robin><input type=password name=pass value=secret></form>',
    expected: {username: 'robin', password: 'secret', isNew: false},
  },
  {
    title: 'sign-up keeps the new password',
    html: '<form><input type=email name=email value=a@example.com><input type=password name=p1 value=fresh>' +
      '<input type=password name=p2 value=fresh></form>',
    expected: {username: 'a@example.com', password: 'fresh', isNew: true},
  },
  {
    title: 'change takes the new password and the hidden user name',
    html: '<form><input type=hidden autocomplete=username value=robin><input type=password ' +
      'autocomplete=current-password value=old><input type=password autocomplete=new-password value=fresh></form>',
    expected: {username: 'robin', password: 'fresh', isNew: true},
  },
  {
    title: 'no password typed: nothing to save',
    html: '<form><input name=user value=robin><input type=password name=pass></form>',
    expected: null,
  },
  {
    title: 'a form without a password field',
    html: '<form><input name=q value=shoes></form>',
    expected: null,
  },
];

for (const fixture of submissionCases) {
  test(`reads a submission: ${fixture.title}`, () => {
    const submission = submissionOf(documentOf(fixture.html).querySelector('form'));
    if (fixture.expected === null) {
      assert.equal(submission, null);
      return;
    }
    const {field, ...rest} = submission;
    assert.deepEqual(rest, fixture.expected);
    assert.equal(field.value, fixture.expected.password);
  });
}
