// The yardstick's child: answers the same requests over Node's own IPC channel (process.send).
process.on('message', (request) => {
  if (request.method === 'echo') {
    process.send({ id: request.id, value: request.arg });
  } else if (request.method === 'floats') {
    const values = new Float32Array(request.arg);
    for (let i = 0; i < values.length; i += 1) values[i] = i * 0.5;
    process.send({ id: request.id, value: values });
  } else if (request.method === 'exit') {
    process.exit(0);
  }
});
