defmodule Mendro.ReleaseTest do
  # Sets MENDRO_PACK and runs scripts: not with other tests at the same time.
  use ExUnit.Case, async: false

  alias Mendro.Release

  # A private directory per test, outside the source tree.
  setup do
    tmp_dir =
      Path.join(
        System.tmp_dir!(),
        "mendro-mix-test-#{System.unique_integer([:positive])}-#{:os.getpid()}"
      )

    File.mkdir_p!(tmp_dir)
    on_exit(fn -> File.rm_rf!(tmp_dir) end)
    %{tmp_dir: tmp_dir}
  end

  defp release(tmp_dir, options \\ []) do
    %Mix.Release{
      name: :demo,
      version: "1.2.3",
      erts_version: ~c"13.1.5",
      erts_source: ~c"/somewhere/erts-13.1.5",
      path: Path.join(tmp_dir, "rel/demo"),
      options: options
    }
  end

  # A stand-in packer that records its arguments, one a line, and exits with STATUS.
  defp fake_packer(tmp_dir, name, status) do
    path = Path.join(tmp_dir, name)
    record = Path.join(tmp_dir, name <> ".args")

    File.write!(path, """
    #!/bin/sh
    for arg in "$@"; do printf '%s\\n' "$arg"; done > '#{record}'
    [ #{status} -eq 0 ] || echo "mendro-pack: error: something about $1" >&2
    exit #{status}
    """)

    File.chmod!(path, 0o755)
    {path, record}
  end

  defp without_env(name, fun) do
    old = System.get_env(name)
    System.delete_env(name)

    try do
      fun.()
    after
      if old, do: System.put_env(name, old)
    end
  end

  test "options text is the release's options rendered with inspect, less mendro:" do
    options = [strip_beams: true, quiet: false, mendro: [packer: "/x"], path: "a \"b\""]

    assert Release.options_text(release("/t", options)) ==
             ~s([strip_beams: true, quiet: false, path: "a \\"b\\""])
  end

  test "arguments carry the release's path, name and versions", %{tmp_dir: tmp_dir} do
    rel = release(tmp_dir, strip_beams: true)
    config = [level: 6, threads: 2, loader: "/lib/musl.so", keep_interpreter: true]

    assert Release.packer_args(rel, config, "/out/demo") == [
             rel.path,
             "-o",
             "/out/demo",
             "--app-name",
             "demo",
             "--app-version",
             "1.2.3",
             "--erts-version",
             "13.1.5",
             "--options",
             "[strip_beams: true]",
             "--loader",
             "/lib/musl.so",
             "--level",
             "6",
             "--threads",
             "2",
             "--keep-interpreter"
           ]

    assert List.last(Release.packer_args(release(tmp_dir, quiet: true), [], "/o")) == "-q"
  end

  describe "the packer is found" do
    test "first from mendro: [packer: ...], then MENDRO_PACK, then PATH", %{tmp_dir: tmp_dir} do
      {configured, _} = fake_packer(tmp_dir, "configured", 0)
      {from_env, _} = fake_packer(tmp_dir, "from-env", 0)
      env = fn "MENDRO_PACK" -> from_env end
      no_env = fn _ -> nil end
      on_path = fn "mendro-pack" -> "/usr/bin/mendro-pack" end

      assert Release.find_packer([packer: configured], env, on_path) == configured
      assert Release.find_packer([], env, on_path) == from_env
      assert Release.find_packer([], no_env, on_path) == "/usr/bin/mendro-pack"
      assert Release.find_packer([], fn _ -> "" end, on_path) == "/usr/bin/mendro-pack"
    end

    test "or the release fails saying where it looked" do
      assert_raise Mix.Error,
                   ~r/cannot find mendro-pack: set mendro: \[packer: path\].*MENDRO_PACK.*PATH/,
                   fn ->
                     Release.find_packer([], fn _ -> nil end, fn _ -> nil end)
                   end
    end

    test "and a configured packer that is not executable is named", %{tmp_dir: tmp_dir} do
      not_executable = Path.join(tmp_dir, "mendro-pack")
      File.write!(not_executable, "")

      assert_raise Mix.Error,
                   ~r/#{Regex.escape(not_executable)} \(from MENDRO_PACK\) is not an executable file/,
                   fn ->
                     Release.find_packer([], fn _ -> not_executable end, fn _ -> nil end)
                   end
    end
  end

  test "the executable goes exactly to output, else to MENDRO_OUTPUT, else to output_dir",
       %{tmp_dir: tmp_dir} do
    rel = release(tmp_dir)
    unset = fn _ -> nil end
    from_env = fn "MENDRO_OUTPUT" -> Path.join(tmp_dir, "env/z") end
    assert Release.output_path(rel, [output_dir: tmp_dir], unset) == Path.join(tmp_dir, "demo")

    assert Release.output_path(rel, [output: Path.join(tmp_dir, "x/y"), output_dir: "/no"], from_env) ==
             Path.join(tmp_dir, "x/y")

    assert Release.output_path(rel, [output_dir: "/no"], from_env) == Path.join(tmp_dir, "env/z")
    assert Release.output_path(rel, [output_dir: tmp_dir], fn _ -> "" end) == Path.join(tmp_dir, "demo")
    assert Release.output_path(rel, [], unset) == Path.join(Mix.Project.build_path(), "bin/demo")
  end

  describe "another target" do
    test "comes from mendro: [target: ...], then MENDRO_TARGET, and reaches the packer" do
      assert Release.target([target: "aarch64-linux"], fn _ -> "x86_64-linux" end) ==
               "aarch64-linux"

      assert Release.target([], fn "MENDRO_TARGET" -> "aarch64-linux" end) == "aarch64-linux"
      assert Release.target([], fn _ -> "" end) == nil

      args = Release.packer_args(release("/t"), [target: "aarch64-linux"], "/o")

      assert Enum.drop_while(args, &(&1 != "--target")) |> Enum.take(2) == [
               "--target",
               "aarch64-linux"
             ]

      refute "--target" in Release.packer_args(release("/t"), [target: nil], "/o")
    end

    # A release as assembled on the host, and the target's OTP with files at the same paths.
    defp host_release_and_target_otp(tmp_dir) do
      rel = release(tmp_dir)
      otp = Path.join(tmp_dir, "target-otp")

      files = %{
        "erts-13.1.5/bin/beam.smp" => {"\x7FELF host runtime", "\x7FELF target runtime"},
        "lib/crypto-5.1.2/priv/lib/crypto.so" => {"\x7FELF host nif", "\x7FELF target nif"},
        "lib/crypto-5.1.2/ebin/crypto.beam" => {"FOR1 host beam", "FOR1 other beam"},
        "lib/crypto-5.1.2/priv/lib/host_only.so" => {"\x7FELF host only", nil},
        "lib/demo-1.2.3/priv/own.so" => {"\x7FELF own nif", nil}
      }

      for {path, {host, target}} <- files do
        File.mkdir_p!(Path.dirname(Path.join(rel.path, path)))
        File.write!(Path.join(rel.path, path), host)

        if target do
          File.mkdir_p!(Path.dirname(Path.join(otp, path)))
          File.write!(Path.join(otp, path), target)
          File.chmod!(Path.join(otp, path), 0o755)
        end
      end

      {rel, otp}
    end

    test "gets the target OTP's native files in OTP's directories, nothing else",
         %{tmp_dir: tmp_dir} do
      {rel, otp} = host_release_and_target_otp(tmp_dir)
      Release.retarget(rel, [target: "aarch64-linux", target_otp: otp], fn _ -> nil end)
      read = &File.read!(Path.join(rel.path, &1))

      assert read.("erts-13.1.5/bin/beam.smp") == "\x7FELF target runtime"
      assert read.("lib/crypto-5.1.2/priv/lib/crypto.so") == "\x7FELF target nif"
      assert read.("lib/crypto-5.1.2/ebin/crypto.beam") == "FOR1 host beam"
      assert read.("lib/demo-1.2.3/priv/own.so") == "\x7FELF own nif"
      refute File.exists?(Path.join(rel.path, "lib/crypto-5.1.2/priv/lib/host_only.so"))

      assert Bitwise.band(File.stat!(Path.join(rel.path, "erts-13.1.5/bin/beam.smp")).mode, 0o111) !=
               0
    end

    test "leaves a release for the host alone, and says what it needs for another",
         %{tmp_dir: tmp_dir} do
      {rel, otp} = host_release_and_target_otp(tmp_dir)
      Release.retarget(rel, [target: "x86_64-linux", target_otp: otp], fn _ -> nil end)
      assert File.read!(Path.join(rel.path, "erts-13.1.5/bin/beam.smp")) == "\x7FELF host runtime"

      assert_raise Mix.Error,
                   ~r/packing for aarch64-linux needs that target's OTP: run tools\/musl-otp/,
                   fn ->
                     Release.retarget(rel, [target: "aarch64-linux"], fn _ -> nil end)
                   end
    end

    test "refuses a target OTP of another version than the release's runtime",
         %{tmp_dir: tmp_dir} do
      {rel, otp} = host_release_and_target_otp(tmp_dir)
      File.rename!(Path.join(otp, "erts-13.1.5"), Path.join(otp, "erts-16.1"))

      assert_raise Mix.Error,
                   ~r/target's OTP .* has no erts-13.1.5: the release was assembled/,
                   fn ->
                     Release.retarget(rel, [target: "aarch64-linux", target_otp: otp], fn _ ->
                       nil
                     end)
                   end

      assert File.read!(Path.join(rel.path, "erts-13.1.5/bin/beam.smp")) == "\x7FELF host runtime"
    end
  end

  describe "pack/1" do
    test "runs the packer and hands the release on", %{tmp_dir: tmp_dir} do
      {packer, record} = fake_packer(tmp_dir, "mendro-pack", 0)
      output = Path.join(tmp_dir, "out/demo")
      rel = release(tmp_dir, quiet: true, mendro: [packer: packer, output: output])

      assert Release.pack(rel) == rel

      assert File.read!(record) |> String.split("\n", trim: true) ==
               Release.packer_args(rel, rel.options[:mendro], output)

      assert File.dir?(Path.dirname(output))
    end

    test "fails the release when the packer fails", %{tmp_dir: tmp_dir} do
      {packer, _} = fake_packer(tmp_dir, "mendro-pack", 1)
      rel = release(tmp_dir, quiet: true, mendro: [packer: packer, output_dir: tmp_dir])

      assert_raise Mix.Error,
                   ~r/mendro: .*mendro-pack failed with exit status 1 packing .*rel\/demo/,
                   fn ->
                     Release.pack(rel)
                   end
    end

    test "fails the release when it cannot find the packer", %{tmp_dir: tmp_dir} do
      rel = release(tmp_dir, quiet: true, mendro: [output_dir: tmp_dir])
      old_path = System.get_env("PATH")

      without_env("MENDRO_PACK", fn ->
        System.put_env("PATH", tmp_dir)

        try do
          assert_raise Mix.Error, ~r/cannot find mendro-pack/, fn -> Release.pack(rel) end
        after
          System.put_env("PATH", old_path)
        end
      end)
    end

    test "refuses a release without ERTS", %{tmp_dir: tmp_dir} do
      {packer, record} = fake_packer(tmp_dir, "mendro-pack", 0)
      rel = %{release(tmp_dir, mendro: [packer: packer]) | erts_source: nil}
      assert_raise Mix.Error, ~r/does not include ERTS/, fn -> Release.pack(rel) end
      refute File.exists?(record)
    end
  end
end
