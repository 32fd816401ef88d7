defmodule Mendro.CLI do
  @moduledoc """
  Runs a release's `main_module:` as a command-line program: the code a packed CLI runs on.

  The release step adds one instruction to the end of the release's boot script, after every
  application has started: `Mendro.CLI.start(MainModule, Options)`. It runs in the boot
  process, before the runtime's own `-s` and `-extra` handling, and never returns: it halts the
  runtime with the program's status.

    * `main/1` gets the plain arguments (everything after `-extra`) as strings holding the bytes
      the program was given, whatever the locale; `System.argv/0` returns the same list.
    * An integer returned by `main/1` is the exit status (taken modulo 256, as the system does);
      anything else is 0. `System.halt/1` works as usual. `exit(:normal)`, `exit(:shutdown)` and
      `exit({:shutdown, n})` end it as they end an Elixir script.
    * An uncaught exception, throw or exit prints Elixir's formatted message and stacktrace on
      standard error; the status is 1.
    * When standard output goes away (the reader of a pipe ended), the program ends at once with
      the status of the `:closed_stdout` option (141 by default, what shells show for a program
      ended by SIGPIPE), printing nothing.
    * SIGTERM ends the runtime as it ends a C program (status 143 in a shell), unless the
      `:sigterm` option is `:stop` (the runtime's orderly stop).

  Output is flushed before the runtime ends, and so are Logger's messages when Logger runs.

  With `update: [notice: true]` (the release step's option), the executable asks in the
  background, at most once a day, whether its publisher signed a newer release; the program
  never waits for it, nor does its end. A newer one that a check found is said in one line on
  standard error, at most once a day. Nothing of it runs when `CI` or `<APP>_NO_UPDATE_CHECK` is
  set, or when standard error is no terminal.
  """

  @doc false
  # The boot script's last instruction. Never returns.
  def start(main_module, options) do
    if Keyword.get(options, :sigterm, :exit) == :exit, do: :os.set_signal(:sigterm, :default)

    args = plain_arguments()
    System.argv(args)
    output = Process.whereis(:user)
    output_ref = if output, do: Process.monitor(output)
    closed_status = Keyword.get(options, :closed_stdout, 141)

    :logger.add_primary_filter(
      :mendro_closed_stdout,
      {&__MODULE__.closed_stdout_filter/2, closed_status}
    )

    # Strings are written as UTF-8 whatever the locale (since OTP 26 the terminal's encoding
    # follows it, and LC_ALL=C would turn "ü" into one latin1 byte).
    for device <- [:standard_io, :standard_error], do: :io.setopts(device, encoding: :unicode)

    {pid, main_ref} =
      spawn_monitor(fn ->
        if output, do: Process.group_leader(self(), output)
        exit({:mendro_status, run_main(main_module, args, output)})
      end)

    if notice = options[:update_notice], do: update_notice(notice[:app], notice[:version])

    receive do
      {:DOWN, ^main_ref, :process, ^pid, {:mendro_status, :closed_stdout}} ->
        :erlang.halt(closed_status, flush: false)

      {:DOWN, ^main_ref, :process, ^pid, {:mendro_status, status}} ->
        flush_logger()
        :erlang.halt(status)

      {:DOWN, ^main_ref, :process, ^pid, reason} ->
        # Killed from outside (Process.exit(pid, :kill) by a process it started).
        IO.write(:stderr, Exception.format(:exit, reason, []))
        :erlang.halt(1)

      {:DOWN, ^output_ref, :process, _, _} ->
        :erlang.halt(closed_status, flush: false)
    end
  end

  defp run_main(main_module, args, output) do
    main_module.main(args)
  catch
    :exit, {:shutdown, status} when is_integer(status) ->
      exit_status(status)

    :exit, reason when reason in [:normal, :shutdown] or elem(reason, 0) == :shutdown ->
      0

    kind, reason ->
      if output != nil and not Process.alive?(output) do
        :closed_stdout
      else
        IO.write(:stderr, Exception.format(kind, reason, prune(__STACKTRACE__)))
        1
      end
  else
    status -> exit_status(status)
  end

  @doc false
  # The update notice. The executable's check (`maintenance update --notice`) runs at most once a
  # day, in the background and off the terminal, and records a newer release it finds in the
  # update state beside the installation ("available VERSION"); a run that finds one there says so
  # in one line, at most once a day (the time of the last line is the modification time of
  # "<app>.update-notice"). Nothing at all runs in CI, with <APP>_NO_UPDATE_CHECK set, or when
  # standard error is no terminal.
  def update_notice(app, version) do
    with nil <- System.get_env("CI"),
         nil <- System.get_env(opt_out_variable(app)),
         true <- terminal?(),
         launcher when is_binary(launcher) <- System.get_env("__MENDRO_BIN_PATH"),
         root when is_binary(root) <- System.get_env("RELEASE_ROOT") do
      state = Path.join(Path.dirname(root), app <> ".update")
      say_available(app, version, state)
      if older_than_a_day?(state), do: check(launcher)
    end

    :ok
  end

  @day 86_400

  defp opt_out_variable(app) do
    for(<<c <- app>>, into: "", do: <<if(c in ?a..?z, do: c - 32, else: c)>>) <>
      "_NO_UPDATE_CHECK"
  end

  defp terminal? do
    case File.read_link("/proc/self/fd/2") do
      {:ok, "/dev/pts/" <> _} -> true
      {:ok, "/dev/tty" <> _} -> true
      {:ok, "/dev/console"} -> true
      _ -> false
    end
  end

  defp older_than_a_day?(path) do
    case File.stat(path, time: :posix) do
      {:ok, %{mtime: time}} ->
        now = System.os_time(:second)
        now - time >= @day or time > now

      {:error, _} ->
        true
    end
  end

  defp say_available(app, version, state) do
    with {:ok, text} <- File.read(state),
         [_, available] <- Regex.run(~r/^available (\S+)$/m, text),
         true <- available != version,
         marker = state <> "-notice",
         true <- older_than_a_day?(marker),
         :ok <- File.touch(marker) do
      IO.write(
        :stderr,
        "#{app} #{available} is available (this is #{version}); `#{app} maintenance update` installs it\n"
      )
    end
  end

  # Started here, so that even a program that ends at once has it running: the executable leaves
  # its terminal and this runtime at once, and checks on its own.
  defp check(launcher) do
    Port.open({:spawn_executable, launcher}, [
      :binary,
      args: ["maintenance", "update", "--notice"]
    ])
  rescue
    _ -> :ok
  end

  @doc false
  # Since OTP 26 the terminal driver logs an error when its writer ends because standard output
  # was closed, and the default handler then prints it on standard error, racing this module's
  # halt. That event is the news that standard output is gone: end the program there, at once.
  def closed_stdout_filter(
        %{level: :error, msg: {~c"Writer crashed (~p)", _}, meta: %{mfa: {:user_drv, _, _}}},
        status
      ),
      do: :erlang.halt(status, flush: false)

  def closed_stdout_filter(_event, _status), do: :ignore

  # The frames below main/1 are this module's, not the program's.
  defp prune(stacktrace), do: Enum.reject(stacktrace, &(elem(&1, 0) == __MODULE__))

  defp exit_status(status) when is_integer(status), do: Bitwise.band(status, 255)
  defp exit_status(_), do: 0

  defp flush_logger do
    if Process.whereis(Logger) && function_exported?(Logger, :flush, 0), do: Logger.flush()
  end

  @doc """
  The plain arguments as strings of the bytes given on the command line.

  The runtime decodes them by its file name encoding: under a UTF-8 locale into code points,
  otherwise (`LC_ALL=C`) one character per byte. Both are turned back into the original bytes.
  """
  def plain_arguments do
    Enum.map(:init.get_plain_arguments(), &to_bytes(&1, :file.native_name_encoding()))
  end

  @doc false
  def to_bytes(arg, :latin1) when is_list(arg), do: :erlang.list_to_binary(arg)

  def to_bytes(arg, _utf8) when is_list(arg) do
    case :unicode.characters_to_binary(arg) do
      binary when is_binary(binary) -> binary
      _ -> :erlang.list_to_binary(arg)
    end
  end

  # Bytes that are not UTF-8 under a UTF-8 locale: the runtime hands over what it decoded and
  # the rest as they came.
  def to_bytes({:error, decoded, rest}, encoding), do: to_bytes(decoded, encoding) <> rest
  def to_bytes({:incomplete, decoded, rest}, encoding), do: to_bytes(decoded, encoding) <> rest
end
