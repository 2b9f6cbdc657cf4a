// What the reply editor writes, as a person works it: each case starts on an empty editor, its
// steps are typed text ({ type }), keys with their modifiers ({ key }, X key names: "ctrl+b",
// "Return"), a click on a formatting tool ({ tool }, the tool's Chinese label) or a paste of what
// `richSource` holds ({ paste: true }). Then the reply is sent, and the form's "content" must be
// `text` and its "html", read by `editorMarkup`, must be `html`. Both the browser flows (Chromium)
// and the desktop program's suite (WebKitGTK) run this table, so that the two engines are held
// to the same answers.

// What is copied before the paste case: formatting and a link the paste must leave behind.
export const richSource = '<b>Bold</b> and <a href="https://example.com/">a link</a>';

export const editorCases = [
  {
    name: 'bold from the toolbar, then off again',
    steps: [{ type: 'plain ' }, { tool: '加粗' }, { type: 'strong' }, { tool: '加粗' }, { type: ' tail' }],
    text: 'plain strong tail',
    html: 'plain <b>strong</b> tail',
  },
  {
    name: 'italic and underline from the toolbar',
    steps: [{ tool: '斜体' }, { type: 'slanted' }, { tool: '斜体' }, { tool: '下划线' }, { type: 'lined' }],
    text: 'slantedlined',
    html: '<i>slanted</i><u>lined</u>',
  },
  {
    name: 'bold, italic and underline from the keyboard',
    steps: [{ type: 'x' }, { key: 'ctrl+b' }, { type: 'y' }, { key: 'ctrl+b' }, { key: 'ctrl+i' }, { type: 'z' },
      { key: 'ctrl+i' }, { key: 'ctrl+u' }, { type: 'w' }],
    text: 'xyzw',
    html: 'x<b>y</b><i>z</i><u>w</u>',
  },
  {
    name: 'a bulleted list',
    steps: [{ tool: '项目列表' }, { type: 'one' }, { key: 'Return' }, { type: 'two' }],
    text: '• one\n• two',
    html: '<ul><li>one</li><li>two</li></ul>',
  },
  {
    name: 'a line, then a numbered list',
    steps: [{ type: 'steps' }, { key: 'Return' }, { tool: '编号列表' }, { type: 'first' }, { key: 'Return' },
      { type: 'second' }],
    text: 'steps\n1. first\n2. second',
    html: 'steps<div><ol><li>first</li><li>second</li></ol></div>',
  },
  {
    name: 'lines and an empty line',
    steps: [{ type: 'first' }, { key: 'Return' }, { type: 'second' }, { key: 'Return' }, { key: 'Return' },
      { type: 'third' }],
    text: 'first\nsecond\n\nthird',
    html: 'first<div>second</div><div><br></div><div>third</div>',
  },
  {
    name: 'a paste comes in as plain text',
    steps: [{ type: 'see ' }, { paste: true }],
    text: 'see Bold and a link',
    html: 'see Bold and a link',
  },
];

// The sent HTML as the cases write it: the engines differ in how they keep a space next to a tag
// (a plain space or a no-break one) and in nothing that a mail shows, so no-break spaces are read
// as spaces.
export function editorMarkup(html) {
  return html.replace(/&nbsp;|\u00a0/g, ' ');
}

// The fields of a multipart/form-data body (text fields only), by name.
export function formFields(body, contentType) {
  const boundary = /boundary=(?:"([^"]+)"|([^;]+))/.exec(contentType ?? '');
  if (!boundary) return {};
  const fields = {};
  for (const part of body.split(`--${boundary[1] ?? boundary[2]}`)) {
    const match = /^\r\nContent-Disposition: form-data; name="([^"]+)"\r\n\r\n([\s\S]*)\r\n$/i.exec(part);
    if (match) fields[match[1]] = match[2];
  }
  return fields;
}
