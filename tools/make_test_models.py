#!/usr/bin/python3
"""Writes the small interpolation models the engine tests run, into the folder given.

Every model has the interface of the real network: inputs "img0", "img1" of shape
[1, 3, h, w] and "timestep" of shape [1, 1, 1, 1], output "out" of shape [1, 3, h, w],
with the free dimensions named "h" and "w". Each comes as a float and a float16 variant;
the float16 ones compute in float between two casts, which the CPU runtime supports for
every operator.

  blend_{float,half}.onnx   out = img0 + (img1 - img0) * timestep
  shift_{float,half}.onnx   out[c, y, x] = img0[(c + 1) % 3, y + 1, x + 1]
                                           + timestep * img1[c, y + 1, x + 1]
                            (the last row and column repeat), so that swapped planes, swapped
                            rows and wrong padding all show in the result
  one_plane_float.onnx      out = img0[0:1]: a model whose output is one plane, not three
  lying_plane_float.onnx    the same graph, declaring three planes: a model that passes every
                            check of its interface and fails at every run
"""
import os
import sys

import onnx
from onnx import TensorProto, helper

OPSET = 17
IR_VERSION = 8


def image_input(name, elem):
    return helper.make_tensor_value_info(name, elem, [1, 3, "h", "w"])


def interface(elem, out_channels=3):
    inputs = [image_input("img0", elem), image_input("img1", elem),
              helper.make_tensor_value_info("timestep", elem, [1, 1, 1, 1])]
    outputs = [helper.make_tensor_value_info("out", elem, [1, out_channels, "h", "w"])]
    return inputs, outputs


def int64s(name, values):
    return helper.make_tensor(name, TensorProto.INT64, [len(values)], values)


def as_float(nodes, elem):
    """Names under which the three inputs are read as float (casting float16 ones)."""
    if elem == TensorProto.FLOAT:
        return "img0", "img1", "timestep"
    for name in ("img0", "img1", "timestep"):
        nodes.append(helper.make_node("Cast", [name], [name + "_f"], to=TensorProto.FLOAT))
    return "img0_f", "img1_f", "timestep_f"


def finish(nodes, elem, result):
    if elem == TensorProto.FLOAT:
        nodes.append(helper.make_node("Identity", [result], ["out"]))
    else:
        nodes.append(helper.make_node("Cast", [result], ["out"], to=elem))


def blend(elem):
    nodes = []
    a, b, t = as_float(nodes, elem)
    nodes += [helper.make_node("Sub", [b, a], ["diff"]),
              helper.make_node("Mul", ["diff", t], ["step"]),
              helper.make_node("Add", [a, "step"], ["blend"])]
    finish(nodes, elem, "blend")
    return nodes, [], interface(elem)


def shift(elem):
    nodes = []
    a, b, t = as_float(nodes, elem)
    init = [int64s("rotation", [1, 2, 0]), int64s("starts", [1, 1]),
            int64s("ends", [2**62, 2**62]), int64s("axes", [2, 3]),
            int64s("pads", [0, 0, 0, 0, 0, 0, 1, 1])]
    nodes += [helper.make_node("Gather", [a, "rotation"], ["rotated"], axis=1),
              helper.make_node("Mul", [b, t], ["scaled"]),
              helper.make_node("Add", ["rotated", "scaled"], ["sum"]),
              helper.make_node("Slice", ["sum", "starts", "ends", "axes"], ["cut"]),
              helper.make_node("Pad", ["cut", "pads"], ["shifted"], mode="edge")]
    finish(nodes, elem, "shifted")
    return nodes, init, interface(elem)


def one_plane(elem):
    init = [int64s("starts", [0]), int64s("ends", [1]), int64s("axes", [1])]
    nodes = [helper.make_node("Slice", ["img0", "starts", "ends", "axes"], ["out"])]
    return nodes, init, interface(elem, out_channels=1)


def lying_plane(elem):
    nodes, init, _ = one_plane(elem)
    return nodes, init, interface(elem)


def write(folder, name, build, elem):
    nodes, init, (inputs, outputs) = build(elem)
    graph = helper.make_graph(nodes, name, inputs, outputs, initializer=init)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="velmo-test-models")
    model.ir_version = IR_VERSION
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(folder, name + ".onnx"))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for suffix, elem in (("float", TensorProto.FLOAT), ("half", TensorProto.FLOAT16)):
        write(folder, "blend_" + suffix, blend, elem)
        write(folder, "shift_" + suffix, shift, elem)
    write(folder, "one_plane_float", one_plane, TensorProto.FLOAT)
    write(folder, "lying_plane_float", lying_plane, TensorProto.FLOAT)


if __name__ == "__main__":
    main()
