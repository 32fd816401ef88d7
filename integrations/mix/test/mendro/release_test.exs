defmodule Mendro.ReleaseTest do
  # Sets MENDRO_PACK and runs scripts: not with other tests at the same time.
  use ExUnit.Case, async: false

  alias Mendro.Release

  # Compiled modules for the tree's application: a main module, and one without main/1.
  @main_beams (for source <- ["defmodule Demo.CLI do def main(_), do: :ok end",
                              "defmodule Demo.NoMain do def run(_), do: :ok end"],
                   {module, beam} <- Code.compile_string(source),
                   do: {"lib/demo-1.2.3/ebin/#{module}.beam", beam})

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

  # A tree as Mix leaves it after building 1.2.3 where 1.2.2 was built before, its ERTS files
  # those of an earlier build, and the ERTS source the release names.
  defp assembled(tmp_dir, options \\ []) do
    source = Path.join(tmp_dir, "otp/erts-13.1.5")
    rel = %{release(tmp_dir, options) | erts_source: String.to_charlist(source)}

    files = %{
      "bin/demo" => "#!/bin/sh\n",
      "releases/COOKIE" => "cookie",
      "releases/start_erl.data" => "13.1.5 1.2.3",
      "releases/1.2.3/demo.rel" =>
        ~s({release,{"demo","1.2.3"},{erts,"13.1.5"},[{kernel,"8.5.3"},{demo,"1.2.3"}]}.\n),
      "releases/1.2.3/vm.args" => "+Bi\n",
      "releases/1.2.3/env.sh" => "#!/bin/sh\n",
      "releases/1.2.3/start.script" =>
        ~s({script,{"demo","1.2.3"},[{progress,preloaded},{apply,{application,start_boot,[kernel,permanent]}},{progress,started}]}.\n),
      "releases/1.2.3/start.boot" => "",
      "releases/1.2.2/demo.rel" => "old",
      "lib/kernel-8.5.3/ebin/kernel.app" => "kernel",
      "lib/demo-1.2.3/ebin/demo.app" => "new",
      "lib/demo-1.2.2/ebin/demo.app" => "old",
      "erts-13.1.5/bin/beam.smp" => "\x7FELF another build's runtime",
      "erts-13.1.5/bin/erl" => "Mix's erl script",
      "erts-13.1.5/bin/stale" => "left by another OTP",
      "erts-12.3/bin/beam.smp" => "\x7FELF an older OTP's runtime"
    }

    for {path, content} <- Map.merge(files, Map.new(@main_beams)), file = Path.join(rel.path, path) do
      File.mkdir_p!(Path.dirname(file))
      File.write!(file, content)
    end

    for {path, content} <- %{
          "bin/beam.smp" => "\x7FELF this OTP's runtime",
          "bin/erl" => "OTP's erl"
        } do
      File.mkdir_p!(Path.dirname(Path.join(source, path)))
      File.write!(Path.join(source, path), content)
    end

    rel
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

  test "update: becomes the packer's update options, checked before anything is packed",
       %{tmp_dir: tmp_dir} do
    update = [url: "https://example.com/demo", keys: ["keys/demo.pub", "RWQ="], channel: "beta"]

    assert Release.packer_args(release(tmp_dir, quiet: true), [update: update], "/o")
           |> Enum.drop_while(&(&1 != "--update-url")) == [
             "--update-url",
             "https://example.com/demo",
             "--update-key",
             "keys/demo.pub",
             "--update-key",
             "RWQ=",
             "--update-channel",
             "beta",
             "-q"
           ]

    refute "--update-channel" in Release.update_args(update: Keyword.delete(update, :channel))
    assert Release.update_args([]) == []

    for bad <- [
          [keys: ["k.pub"]],
          [url: "https://example.com", keys: []],
          [url: "https://example.com", keys: "k.pub"],
          [url: "https://example.com", keys: ["k.pub"], channel: :beta],
          [url: "https://example.com", keys: ["k.pub"], notify: true],
          [url: "https://example.com", keys: ["k.pub"], notice: :daily],
          "https://example.com"
        ] do
      assert_raise Mix.Error, fn -> Release.update_args(update: bad) end
    end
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

    test "else the one built in the dependency's checkout", %{tmp_dir: tmp_dir} do
      {built, _} = fake_packer(tmp_dir, "built", 0)
      nowhere = fn _ -> nil end
      assert Release.find_packer([], nowhere, nowhere, fn -> built end) == built

      assert Release.find_packer([], nowhere, fn _ -> "/usr/bin/mendro-pack" end, fn -> built end) ==
               "/usr/bin/mendro-pack"
    end

    test "or the release fails saying where it looked", %{tmp_dir: tmp_dir} do
      for checkout <- [fn -> nil end, fn -> Path.join(tmp_dir, "not-built") end] do
        assert_raise Mix.Error,
                     ~r/cannot find mendro-pack: set mendro: \[packer: path\].*MENDRO_PACK.*PATH.*build it/,
                     fn ->
                       Release.find_packer([], fn _ -> nil end, fn _ -> nil end, checkout)
                     end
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

  describe "what main_module: and node: add" do
    alias Mendro.Release.RuntimeConfig

    test "vm.args lines: the CLI's defaults, each of them left out on request, and the node" do
      rel = release("/t")
      short_run = ["+sbwt very_short", "+sbwtdcpu none", "+sbwtdio none", "-env MIMALLOC_DECOMMIT_DELAY 5"]

      for {config, lines} <- [
            {[], []},
            {[main_module: M], ["+fnu", "+Bd", "-env ERL_CRASH_DUMP_SECONDS 0"] ++ short_run},
            {[main_module: M, ctrl_c: :break],
             ["+fnu", "-env ERL_CRASH_DUMP_SECONDS 0"] ++ short_run},
            {[main_module: M, crash_dump: true], ["+fnu", "+Bd"] ++ short_run},
            {[node: true], ["-sname demo"]},
            {[node: "svc@box"], ["-sname svc@box"]},
            {[node: "svc@127.0.0.1"], ["-name svc@127.0.0.1"]},
            {[main_module: M, ctrl_c: :break, crash_dump: true, node: :other],
             ["+fnu"] ++ short_run ++ ["-sname other"]}
          ] do
        assert RuntimeConfig.vm_args_lines(rel, config) == lines, inspect(config)
      end
    end

    test "the CLI's options are checked before anything is packed" do
      assert RuntimeConfig.cli_options(sigterm: :stop, closed_stdout: 0, ctrl_c: :break) ==
               [sigterm: :stop, closed_stdout: 0]

      for bad <- [
            [closed_stdout: 256],
            [closed_stdout: :quiet],
            [sigterm: :ignore],
            [ctrl_c: 130]
          ] do
        assert_raise Mix.Error, fn -> RuntimeConfig.cli_options(bad) end
      end
    end

    test "update: [notice: true] hands the CLI the application and channel whose notice it runs; off, nothing" do
      update = [url: "https://example.com/demo", keys: ["k.pub"]]

      release = %Mix.Release{name: :demo, version: "0.3.0"}

      for {channel, named} <- [{[], "stable"}, {[channel: "beta"], "beta"}] do
        assert RuntimeConfig.cli_options([update: update ++ channel ++ [notice: true]], release) ==
                 [update_notice: [app: "demo", version: "0.3.0", channel: named]]
      end

      for config <- [[update: update], [update: update ++ [notice: false]], []] do
        assert RuntimeConfig.cli_options(config, release) == []
      end
    end

    test "node: names the node in env.sh too, for the start script's rpc and remote",
         %{tmp_dir: tmp_dir} do
      rel = assembled(tmp_dir)
      stage = Mendro.Release.Stage.make(rel, "x86_64-linux")
      RuntimeConfig.apply(rel, [node: "svc@127.0.0.1"], stage)
      env_sh = File.read!(Path.join(stage, "releases/1.2.3/env.sh"))

      assert env_sh =~
               "\nexport RELEASE_DISTRIBUTION=name\nexport RELEASE_NODE=svc@127.0.0.1\n"

      assert File.read!(Path.join(rel.path, "releases/1.2.3/env.sh")) == "#!/bin/sh\n"
    end
  end

  test "the closing line names the executable, its size and its target", %{tmp_dir: tmp_dir} do
    output = Path.join(tmp_dir, "demo")
    File.write!(output, String.duplicate("x", 4_912_345))

    assert Release.closing_line(release(tmp_dir), output, "aarch64-linux") ==
             "packed demo for aarch64-linux into #{Path.relative_to_cwd(output)} (4.9 MB): run it as #{Path.relative_to_cwd(output)}"
  end

  test "arguments become the bytes given, under either file name encoding" do
    for {arg, encoding} <- [
          {[0xC3, 0xBC, ?n, 0xC3, 0xAF], :latin1},
          {~c"ünï", :utf8},
          {{:error, ~c"ü", <<0xFF>>}, :utf8}
        ] do
      assert Mendro.CLI.to_bytes(arg, encoding) in ["ünï", "ü\xFF"]
    end

    assert Mendro.CLI.to_bytes([?a, 0xFF], :latin1) == <<?a, 0xFF>>
  end

  test "the executable goes exactly to output, else to MENDRO_OUTPUT, else to output_dir",
       %{tmp_dir: tmp_dir} do
    rel = release(tmp_dir)
    unset = fn _ -> nil end
    from_env = fn "MENDRO_OUTPUT" -> Path.join(tmp_dir, "env/z") end
    assert Release.output_path(rel, [output_dir: tmp_dir], unset) == Path.join(tmp_dir, "demo")

    assert Release.output_path(
             rel,
             [output: Path.join(tmp_dir, "x/y"), output_dir: "/no"],
             from_env
           ) ==
             Path.join(tmp_dir, "x/y")

    assert Release.output_path(rel, [output_dir: "/no"], from_env) == Path.join(tmp_dir, "env/z")

    assert Release.output_path(rel, [output_dir: tmp_dir], fn _ -> "" end) ==
             Path.join(tmp_dir, "demo")

    assert Release.output_path(rel, [], unset) == Path.join(Mix.Project.build_path(), "bin/demo")

    # Another target's file never takes the host's name, unless it is named outright.
    for {target, name} <- [
          {nil, "demo"},
          {"x86_64-linux", "demo"},
          {"aarch64-linux", "demo-aarch64-linux"}
        ] do
      assert Release.output_path(rel, [output_dir: tmp_dir, target: target], unset) ==
               Path.join(tmp_dir, name)
    end

    assert Release.output_path(rel, [output: "/x/y", target: "aarch64-linux"], unset) == "/x/y"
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
    test "packs a fresh tree of the current version and hands the release on, quiet",
         %{tmp_dir: tmp_dir} do
      {packer, record} = fake_packer(tmp_dir, "mendro-pack", 0)
      output = Path.join(tmp_dir, "out/demo")
      rel = assembled(tmp_dir, quiet: true, mendro: [packer: packer, output: output])
      stage = rel.path <> "-x86_64-linux"

      assert Release.pack(rel) == %{rel | options: Keyword.put(rel.options, :quiet, true)}

      assert File.read!(record) |> String.split("\n", trim: true) ==
               Release.packer_args(%{rel | path: stage}, rel.options[:mendro], output)

      assert File.dir?(Path.dirname(output))

      files =
        for f <- Path.wildcard(Path.join(stage, "**"), match_dot: true),
            File.regular?(f),
            do: Path.relative_to(f, stage)

      assert Enum.sort(files) ==
               Enum.sort(
                 ~w(bin/demo releases/COOKIE releases/start_erl.data releases/1.2.3/demo.rel
                        releases/1.2.3/vm.args releases/1.2.3/env.sh releases/1.2.3/start.script
                        releases/1.2.3/start.boot lib/kernel-8.5.3/ebin/kernel.app
                        lib/demo-1.2.3/ebin/demo.app lib/demo-1.2.3/ebin/Elixir.Demo.CLI.beam
                        lib/demo-1.2.3/ebin/Elixir.Demo.NoMain.beam erts-13.1.5/bin/beam.smp erts-13.1.5/bin/erl)
               )

      read = &File.read!(Path.join(stage, &1))
      assert read.("erts-13.1.5/bin/beam.smp") == "\x7FELF this OTP's runtime"
      assert read.("erts-13.1.5/bin/erl") == "Mix's erl script"
      # Without main_module: or node:, the release's own configuration is packed as it is, but
      # for the current directory, which leaves the code path once the kernel has started.
      assert read.("releases/1.2.3/vm.args") == "+Bi\n"
      kernel = {:apply, {:application, :start_boot, [:kernel, :permanent]}}
      no_cwd = {:apply, {:code, :del_path, [~c"."]}}
      expected = {:script, {~c"demo", ~c"1.2.3"}, [{:progress, :preloaded}, kernel, no_cwd, {:progress, :started}]}

      assert {:ok, [expected]} ==
               :file.consult(String.to_charlist(Path.join(stage, "releases/1.2.3/start.script")))

      assert :erlang.binary_to_term(read.("releases/1.2.3/start.boot")) == expected
      assert File.read!(Path.join(rel.path, "erts-13.1.5/bin/stale")) == "left by another OTP"
    end

    test "a CLI's boot ends in its main module, after the release's own boot",
         %{tmp_dir: tmp_dir} do
      {packer, _} = fake_packer(tmp_dir, "mendro-pack", 0)
      config = [packer: packer, output_dir: tmp_dir, main_module: Demo.CLI, closed_stdout: 0]
      rel = %{assembled(tmp_dir, quiet: true, mendro: config) | applications: %{mendro: []}}
      Release.pack(rel)
      vsn_dir = rel.path <> "-x86_64-linux/releases/1.2.3"

      cli = {:apply, {Mendro.CLI, :start, [Demo.CLI, [closed_stdout: 0]]}}
      kernel = {:apply, {:application, :start_boot, [:kernel, :permanent]}}
      sigterm = {:apply, {:os, :set_signal, [:sigterm, :default]}}
      no_cwd = {:apply, {:code, :del_path, [~c"."]}}

      expected =
        {:script, {~c"demo", ~c"1.2.3"},
         [{:progress, :preloaded}, kernel, no_cwd, sigterm, {:progress, :started}, cli]}

      assert {:ok, [expected]} ==
               :file.consult(String.to_charlist(Path.join(vsn_dir, "start.script")))

      assert :erlang.binary_to_term(File.read!(Path.join(vsn_dir, "start.boot"))) == expected

      # The defaults come first, so that the release's own lines win.
      assert File.read!(Path.join(vsn_dir, "vm.args")) ==
               "## Added by the mendro release step (lines below override them)\n+fnu\n+Bd\n" <>
                 "-env ERL_CRASH_DUMP_SECONDS 0\n+sbwt very_short\n+sbwtdcpu none\n+sbwtdio none\n" <>
                 "-env MIMALLOC_DECOMMIT_DELAY 5\n+Bi\n"

      # With the runtime's orderly stop on SIGTERM, its handler stays.
      Release.pack(put_in(rel.options[:mendro][:sigterm], :stop))

      {:ok, [{:script, _, instructions}]} =
        :file.consult(String.to_charlist(Path.join(vsn_dir, "start.script")))

      refute sigterm in instructions

      assert List.last(instructions) ==
               {:apply, {Mendro.CLI, :start, [Demo.CLI, [sigterm: :stop, closed_stdout: 0]]}}
    end

    test "a CLI's boot starts sasl only where the release names it or an application needs it",
         %{tmp_dir: tmp_dir} do
      {packer, _} = fake_packer(tmp_dir, "mendro-pack", 0)
      sasl = {:apply, {:application, :start_boot, [:sasl, :permanent]}}

      for {options, applications, started?} <- [
            {[], %{mendro: []}, false},
            {[applications: [sasl: :permanent]], %{mendro: []}, true},
            {[], %{mendro: [], upgrader: [applications: [:kernel, :sasl]]}, true}
          ] do
        config = [packer: packer, output_dir: tmp_dir, main_module: Demo.CLI]
        rel = %{assembled(tmp_dir, [quiet: true, mendro: config] ++ options) | applications: applications}
        script = Path.join(rel.path, "releases/1.2.3/start.script")
        {:ok, [{:script, id, instructions}]} = :file.consult(String.to_charlist(script))
        File.write!(script, :io_lib.format("~p.~n", [{:script, id, instructions ++ [sasl]}]))
        Release.pack(rel)

        {:ok, [{:script, _, packed}]} =
          :file.consult(String.to_charlist(rel.path <> "-x86_64-linux/releases/1.2.3/start.script"))

        assert sasl in packed == started?, inspect({options, applications})
      end
    end

    test "without a terminal, says that a later release of the version needs overwrite: true",
         %{tmp_dir: tmp_dir} do
      {packer, _} = fake_packer(tmp_dir, "mendro-pack", 0)

      for {options, said?} <- [{[], true}, {[overwrite: true], false}] do
        rel = assembled(tmp_dir, [quiet: true, mendro: [packer: packer, output_dir: tmp_dir]] ++ options)
        out = ExUnit.CaptureIO.capture_io(fn -> Release.pack(rel) end)
        assert out =~ ~s(is answered "no" at Mix's "Overwrite?" and packs nothing: add overwrite: true) == said?
      end
    end

    test "a failed write of standard output: a reader gone is quiet, any other failure is named" do
      for {reason, error} <- [
            {:epipe, nil},
            {{:error, :epipe}, nil},
            {:normal, nil},
            {:enospc, :enospc},
            {{:error, :eio}, :eio},
            {{:edquot, []}, :edquot}
          ] do
        assert Mendro.CLI.write_error(reason) == error, inspect(reason)
      end
    end

    test "a release assembled on an OTP for the GNU C library names the musl OTP's env to source",
         %{tmp_dir: tmp_dir} do
      erts = Path.join(tmp_dir, "glibc/erts-13.1.5")
      File.mkdir_p!(Path.join(erts, "bin"))
      File.write!(Path.join(erts, "bin/beam.smp"), "\x7FELF\0\0\0/lib64/ld-linux-x86-64.so.2\0")
      rel = %{release(tmp_dir) | erts_source: String.to_charlist(erts)}
      checkout = Path.join(tmp_dir, "checkout")

      assert_raise Mix.Error, ~r/build the musl OTP once .*scripts\/run-example/, fn ->
        Release.check_musl_runtime(rel, fn -> checkout end)
      end

      env = Path.join(checkout, "build/musl-otp/env")
      File.mkdir_p!(Path.dirname(env))
      File.write!(env, "")

      assert_raise Mix.Error, ~r/GNU C library.*run `\. #{Regex.escape(env)}` first/, fn ->
        Release.check_musl_runtime(rel, fn -> checkout end)
      end

      musl = Path.join(tmp_dir, "musl/erts-13.1.5")
      File.mkdir_p!(Path.join(musl, "bin"))
      File.write!(Path.join(musl, "bin/beam.smp"), "\x7FELF\0\0\0/lib/ld-musl-x86_64.so.1\0")
      assert Release.check_musl_runtime(%{rel | erts_source: musl}, fn -> checkout end) == :ok
    end

    test "main_module: needs the mendro application in the release, and a module",
         %{tmp_dir: tmp_dir} do
      {packer, record} = fake_packer(tmp_dir, "mendro-pack", 0)

      for {applications, main_module, message} <- [
            {%{}, Demo.CLI, ~r/does not include: depend on it without runtime: false/},
            {%{mendro: []}, "Demo.CLI", ~r/main_module: must be a module/},
            {%{mendro: []}, Demo.Missing, ~r/main_module: Demo.Missing is no module of the release/},
            {%{mendro: []}, Demo.NoMain, ~r/main_module: Demo.NoMain has no main\/1/}
          ] do
        config = [packer: packer, output_dir: tmp_dir, main_module: main_module]
        rel = %{assembled(tmp_dir, mendro: config) | applications: applications}
        assert_raise Mix.Error, message, fn -> Release.pack(rel) end
      end

      refute File.exists?(record)
    end

    test "fails the release when the packer fails", %{tmp_dir: tmp_dir} do
      {packer, _} = fake_packer(tmp_dir, "mendro-pack", 1)
      rel = assembled(tmp_dir, quiet: true, mendro: [packer: packer, output_dir: tmp_dir])

      assert_raise Mix.Error,
                   ~r/mendro: .*mendro-pack failed with exit status 1 packing .*rel\/demo-x86_64-linux/,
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
