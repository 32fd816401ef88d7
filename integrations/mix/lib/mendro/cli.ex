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
      ended by SIGPIPE), printing nothing. Any other failed write of standard output (a full
      disk, an I/O error) ends it with one line on standard error,
      `NAME: write error: No space left on device`, and status 1.
    * SIGTERM ends the runtime as it ends a C program (status 143 in a shell), unless the
      `:sigterm` option is `:stop` (the runtime's orderly stop).

  Output is flushed before the runtime ends, and so are Logger's messages when Logger runs.

  With `update: [notice: true]` (the release step's option), the executable asks in the
  background, at most once a day, whether its publisher signed a newer release; the program
  never waits for it, nor does its end. A newer one that a check found is said in one line on
  standard error, at most once a day. Nothing of it runs when `CI` or `<APP>_NO_UPDATE_CHECK` is
  set, or when standard error is no terminal.
  """

  # The fd driver's control operation that asks for the terminal's size.
  @get_window_size 100

  @doc false
  # The boot script's last instruction. Never returns.
  def start(main_module, options) do
    if Keyword.get(options, :sigterm, :exit) == :exit, do: :os.set_signal(:sigterm, :default)

    args = plain_arguments()
    System.argv(args)
    output = Process.whereis(:user)
    output_ref = if output, do: Process.monitor(output)
    # On OTP 25 the output process writes through a port, whose end carries the system's error
    # (the process itself may end with badarg, writing to the port that ended).
    Process.put(:mendro_output_ports, for(port <- output_ports(output), do: :erlang.monitor(:port, port)))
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

    if notice = options[:update_notice],
      do: update_notice(notice[:app], notice[:version], Keyword.get(notice, :channel, "stable"))

    receive do
      {:DOWN, ^main_ref, :process, ^pid, {:mendro_status, :output_gone}} ->
        receive do
          {:DOWN, ^output_ref, :process, _, reason} -> output_failed(reason, closed_status)
        after
          1000 -> :erlang.halt(closed_status, flush: false)
        end

      {:DOWN, ^main_ref, :process, ^pid, {:mendro_status, status}} ->
        written(output, output_ref, closed_status)
        flush_logger()
        :erlang.halt(status)

      {:DOWN, ^main_ref, :process, ^pid, reason} ->
        # Killed from outside (Process.exit(pid, :kill) by a process it started).
        IO.write(:stderr, Exception.format(:exit, reason, []))
        :erlang.halt(1)

      {:DOWN, ^output_ref, :process, _, reason} ->
        output_failed(reason, closed_status)
    end
  end

  # A write of standard output that failed ends the program once its output is found gone: a
  # reader that went away quietly with the closed-output status, any other failure (a full
  # disk, an I/O error) with one line on standard error and status 1, as the system's own
  # programs do. After main/1 the output is waited for until what it was given is written (OTP
  # 25 writes a file or a device from a thread of its own, after the write was answered), so
  # that a failure of its last write is not lost in the race with the halt.
  defp written(nil, _, _), do: :ok

  defp written(output, output_ref, closed_status) do
    if Process.alive?(output),
      do: for(port <- output_ports(output), do: drain(port, output_ref, closed_status)),
      else: gone(output_ref, closed_status)

    receive do
      {:DOWN, ^output_ref, :process, _, reason} -> output_failed(reason, closed_status)
    after
      0 -> :ok
    end
  end

  # A control call waits until the port has handled what was sent to it before (the output's
  # last write among it); its answer does not matter. Then the port's queue is waited for, and
  # once it is empty the port is asked once more, after whatever ended it.
  defp drain(port, output_ref, closed_status) do
    settle(port)

    case :erlang.port_info(port, :queue_size) do
      {:queue_size, 0} ->
        settle(port)
        if :erlang.port_info(port, :connected) == :undefined, do: gone(output_ref, closed_status)

      {:queue_size, _} ->
        receive do
          {:DOWN, ^output_ref, :process, _, reason} -> output_failed(reason, closed_status)
        after
          1 -> drain(port, output_ref, closed_status)
        end

      :undefined ->
        gone(output_ref, closed_status)
    end
  end

  defp settle(port) do
    :erlang.port_control(port, @get_window_size, [])
  catch
    :error, _ -> nil
  end

  # The port ended: its output process ends next, with or after it.
  defp gone(output_ref, closed_status) do
    receive do
      {:DOWN, ^output_ref, :process, _, reason} -> output_failed(reason, closed_status)
    after
      5000 -> output_failed(:gone, closed_status)
    end
  end

  defp output_ports(nil), do: []

  defp output_ports(output) do
    case Process.info(output, :links) do
      {:links, links} -> Enum.filter(links, &is_port/1)
      nil -> []
    end
  end

  # The end of the output's port, when it has one: it ended before the output process did.
  defp port_reason(reason) do
    refs = Process.get(:mendro_output_ports, [])

    if refs == [] do
      reason
    else
      receive do
        {:DOWN, ref, :port, _, port_reason} when is_reference(ref) ->
          if ref in refs, do: port_reason, else: reason
      after
        10 -> reason
      end
    end
  end

  @doc false
  def output_failed(reason, closed_status) do
    case write_error(port_reason(reason)) do
      nil ->
        :erlang.halt(closed_status, flush: false)

      posix ->
        # At once: the output process's end also ends the kernel's supervisor of it, and with it
        # the runtime (status 0), unless this halt comes first.
        to_stderr_port("#{program_name()}: write error: #{posix_message(posix)}\n")
        :erlang.halt(1)
    end
  end

  # Handed straight to standard error's port, which the halt then flushes, rather than through
  # its process and a reply.
  defp to_stderr_port(text) do
    case output_ports(Process.whereis(:standard_error)) do
      [port | _] -> Port.command(port, text)
      [] -> IO.write(:stderr, text)
    end
  rescue
    ArgumentError -> IO.write(:stderr, text)
  end

  @doc false
  # The system's error in what ended the output; nil for a reader that went away (or no error
  # to be found in it).
  def write_error(reason) do
    case posix_in(reason) do
      posix when posix in [nil, :epipe, :normal, :terminated] -> nil
      posix -> posix
    end
  end

  defp posix_in(reason) when is_atom(reason) and reason not in [nil, :error, :ok, true, false],
    do: reason

  defp posix_in({:error, reason}), do: posix_in(reason)
  defp posix_in({reason, _}) when is_atom(reason) and reason != :error, do: posix_in(reason)
  defp posix_in(_), do: nil

  defp posix_message(posix) do
    case :file.format_error(posix) do
      [first | rest] when first in ?a..?z -> [first - 32 | rest]
      message -> message
    end
  end

  # The executable's name, as the user ran it.
  defp program_name do
    name = System.get_env("__MENDRO_BIN_PATH") || System.get_env("RELEASE_PROG") || System.get_env("RELEASE_NAME")
    if name in [nil, ""], do: "program", else: Path.basename(name)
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
        :output_gone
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
  # update state of its channel beside the installation ("<app>@<channel>.update", the line
  # "available VERSION"); a run that finds one there says so in one line, at most once a day (the
  # time of the last line is the modification time of "<app>@<channel>.update-notice"). Nothing at
  # all runs in CI, with <APP>_NO_UPDATE_CHECK set, or when standard error is no terminal.
  def update_notice(app, version, channel \\ "stable") do
    with nil <- System.get_env("CI"),
         nil <- System.get_env(opt_out_variable(app)),
         true <- terminal?(),
         launcher when is_binary(launcher) <- System.get_env("__MENDRO_BIN_PATH"),
         root when is_binary(root) <- System.get_env("RELEASE_ROOT") do
      state = Path.join(Path.dirname(root), "#{app}@#{channel}.update")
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
  # Since OTP 26 the terminal driver logs an error when its writer ends because a write of
  # standard output failed, and the default handler then prints it on standard error, racing
  # this module's halt. That event is the news that standard output is gone: end the program
  # there, at once.
  def closed_stdout_filter(
        %{level: :error, msg: {~c"Writer crashed (~p)", args}, meta: %{mfa: {:user_drv, _, _}}},
        status
      ),
      do: output_failed(List.wrap(args) |> List.first(), status)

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
