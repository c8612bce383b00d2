#!/usr/bin/env python3
"""The mask network in float64 with numpy, from a weights file, as an independent reference.

usage: masker_reference.py WEIGHTS FEATURES.f32 B T OUT.f64
FEATURES holds B*T*180 little-endian float32 values; OUT receives B*T*961 float64 values.
"""
import json
import struct
import sys

import numpy as np


def load(path):
    data = open(path, "rb").read()
    (length,) = struct.unpack("<Q", data[:8])
    header = json.loads(data[8 : 8 + length])
    body = data[8 + length :]
    kinds = {"F16": np.float16, "F32": np.float32}
    out = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        start, end = entry["data_offsets"]
        out[name] = np.frombuffer(body[start:end], dtype=kinds[entry["dtype"]]).reshape(
            entry["shape"]).astype(np.float64)
    return out


def main():
    W = load(sys.argv[1])
    B, T = int(sys.argv[3]), int(sys.argv[4])
    x = np.fromfile(sys.argv[2], dtype="<f4").astype(np.float64).reshape(B, T, 180)

    def linear(x, p):
        return x @ W[p + ".weight"] + W[p + ".bias"]

    def prelu(x, name):
        return np.maximum(x, 0) + W[name] * np.minimum(x, 0)

    def layer_norm(x, w, b, eps):
        mu = x.mean(-1, keepdims=True)
        var = ((x - mu) ** 2).mean(-1, keepdims=True)
        return (x - mu) / np.sqrt(var + eps) * w + b

    def scale_norm(x, p):
        return x / np.sqrt((x * x).mean(-1, keepdims=True) + 1e-10) * W[p + ".mdl.0.g"]

    def group_norm(x, p):
        mu = x.mean((1, 2), keepdims=True)
        var = ((x - mu) ** 2).mean((1, 2), keepdims=True)
        return (x - mu) / np.sqrt(var + 1e-8) * W[p + ".weight"] + W[p + ".bias"]

    def depthwise(x, w):
        K, t = w.shape[0], x.shape[1]
        ext = np.pad(x, ((0, 0), (K // 2, K // 2), (0, 0)))
        return sum(ext[:, k : k + t] * w[k] for k in range(K))

    def feed_forward(x, p):
        h = linear(x, p + ".mdl.1")
        h = h / (1 + np.exp(-h))
        return h + depthwise(h, W[p + ".mdl.3.sequential.1.conv.weight"])

    def sigmoid(v):
        return 1 / (1 + np.exp(-v))

    # The loaded rotary frequencies are the float16 reciprocals of the stored ones; positions turn
    # by t divided by them.
    used = (1.0 / W["rotary_pos_emb.freqs"].astype(np.float16)).astype(np.float16).astype(np.float64)

    def rope(q):  # q [B, 4, T, Q]
        t = np.arange(q.shape[2], dtype=np.float64)[:, None]
        ang = t / used[None, :]
        c, s = np.cos(ang), np.sin(ang)
        out = q.copy()
        a, b = q[..., 0:32:2], q[..., 1:32:2]
        out[..., 0:32:2] = a * c - b * s
        out[..., 1:32:2] = a * s + b * c
        return out

    def attention(x, A):
        b, t, n = x.shape
        s = x.copy()
        k = min(256, n)
        s[:, :, :k] = 0
        s[:, 1:, :k] = x[:, :-1, :k]
        hidden = feed_forward(scale_norm(s, A + ".to_hidden"), A + ".to_hidden")
        qk = feed_forward(scale_norm(s, A + ".to_qk"), A + ".to_qk")
        q4 = qk[:, :, None, :] * W[A + ".qk_offset_scale.gamma"] + W[A + ".qk_offset_scale.beta"]
        q4 = rope(q4.transpose(0, 2, 1, 3))
        quad_q, lin_q, quad_k, lin_k = q4[:, 0], q4[:, 1], q4[:, 2], q4[:, 3]
        P = (t + 255) // 256 * 256
        G = P // 256

        def grouped(a):
            return np.pad(a, ((0, 0), (0, P - t), (0, 0))).reshape(b, G, 256, a.shape[-1])

        scores = grouped(quad_q / 256) @ grouped(quad_k).transpose(0, 1, 3, 2)
        weights = np.maximum(scores, 0) ** 2
        quad = (weights @ grouped(hidden)).reshape(b, P, -1)[:, :t]
        kv = (lin_k / t).transpose(0, 2, 1) @ hidden
        att = quad + lin_q @ kv
        V = hidden.shape[-1] // 2
        v, u = hidden[..., :V], hidden[..., V:]
        g = (att[..., V:] * v) * sigmoid(att[..., :V] * u)
        return x + feed_forward(scale_norm(g, A + ".to_out"), A + ".to_out")

    def fsmn(x, F):
        a = prelu(linear(x, F + ".conv1.0"), F + ".conv1.1.weight")
        na = layer_norm(a, W[F + ".norm1.weight"], W[F + ".norm1.bias"], 1e-5)

        def unit(name):
            p = F + ".gated_fsmn." + name
            return feed_forward(layer_norm(na, W[p + ".mdl.0.weight"], W[p + ".mdl.0.bias"], 1e-5), p)

        xu, xv = unit("to_u"), unit("to_v")
        f = np.maximum(linear(xu, F + ".gated_fsmn.fsmn.linear"), 0)
        pj = f @ W[F + ".gated_fsmn.fsmn.project.weight"]
        m = pj + depthwise(pj, W[F + ".gated_fsmn.fsmn.conv1.weight"])
        z = xv * (xu + m) + na
        return linear(layer_norm(z, W[F + ".norm2.weight"], W[F + ".norm2.bias"], 1e-5), F + ".conv2") + x

    x = group_norm(x, "norm")
    t = np.arange(T, dtype=np.float64)[:, None] * W["pos_enc.inv_freq"]
    x = x @ W["conv1d_encoder.weight"] + np.concatenate([np.sin(t), np.cos(t)], 1) * W["pos_enc.scale"]
    skip = x
    for i in range(24):
        x = attention(x, "mdl.intra_mdl.mossformerM.layers.%d" % i)
        x = fsmn(x, "mdl.intra_mdl.mossformerM.fsmn.%d" % i)
    x = layer_norm(x, W["mdl.intra_mdl.norm.weight"], W["mdl.intra_mdl.norm.bias"], 1e-6)
    x = group_norm(x, "mdl.intra_norm") + skip
    x = linear(prelu(x, "prelu.weight"), "conv1d_out")
    x = np.tanh(linear(x, "output.0")) * sigmoid(linear(x, "output_gate.0"))
    mask = np.maximum(x @ W["conv1_decoder.weight"], 0)
    mask.astype("<f8").tofile(sys.argv[5])


if __name__ == "__main__":
    main()
